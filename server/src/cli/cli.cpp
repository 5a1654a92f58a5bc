/*
 * Turns the command line into one subcommand and the process's exit status. run picks the command
 * by its first argument and hands over the rest; the command parses its own options, then answers
 * through usage_error for a line it cannot accept, through failed when the work goes wrong, or
 * with 0. serve checks its settings, key and folders before it opens the storage, then blocks
 * until a signal. The publish commands write to the database or the releases folder that serve
 * reads, so they must be given the same --data and --database as the service.
 */
#include "cli/cli.hpp"

#include "config/config.hpp"
#include "net/server.hpp"
#include "ota/publish.hpp"
#include "ota/rules.hpp"
#include "ota/signing_key.hpp"
#include "releases/releases.hpp"
#include "storage/open.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"
#include "support/time_text.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::cli {

namespace fs = std::filesystem;

namespace {

// Printed to standard error after a usage mistake and to standard output by help. The default pool
// size is spelled out here while ServeArguments takes it from storage::OpenOptions, so a change
// there needs one here too.
constexpr std::string_view usage = R"(usage:
  whiskly-server serve --listen HOST:PORT --data DIR [--config FILE] [--database URL]
                       [--database-pool N] [--web DIR]
      Runs the service until SIGTERM or SIGINT.
      --listen    address and port to listen on, such as 127.0.0.1:47700 (port 0: any free one)
      --data      directory of the service's data; created when missing
      --config    settings file (see init-config); default DIR/config.json, generated when missing
      --database  sqlite:PATH, or a postgresql:// URL (default: SQLite in DIR)
      --database-pool N
                  connections to PostgreSQL this node opens at most (default 8)
      --web       directory of the browser edition served at /; default the repository's
                  dist-browser when it exists
  whiskly-server init-config FILE
      Writes a settings file with a new signing secret and label, and a new key for signing
      web-bundle updates beside it. An existing file is kept.
  whiskly-server ota-public-key SETTINGS [OUT]
      Writes the public half of the update signing key as PEM to OUT (default: standard
      output), for the shell's build setting WHISKLY_OTA_PUBLIC_KEY_FILE. Settings that name
      no key get a new one first.
  whiskly-server publish-bundle DIR --runtime-version V [--channel C] --data DIR [--database URL]
      Publishes the built web bundle in DIR (with index.html and ota-build.json) as an update
      for desktop shells of runtime version V on channel C (default production).
  whiskly-server publish-rollback --runtime-version V [--channel C] --data DIR [--database URL]
      Sends those shells back to the web bundle they were built with.
      --data and --database are serve's; with a PostgreSQL --database, --data may be left out.
  whiskly-server publish-release PACKAGE --version V --signature FILE [--notes T] --data DIR
      Offers PACKAGE (the gzip tar scripts/package-release makes) to desktop shells as the
      release V, whose build metadata is its build number (1.0.3+5). FILE is its .minisig
      signature, whose trusted comment must name "version:V"; the service never holds the
      release key. Served under /whiskly/desktop/ from DIR's "releases" folder.
)";

// 1 means the command line was understood but the work failed; 2 means the line itself was
// refused. cli.hpp promises these values to callers.
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Writes by length, because a string_view need not end in a NUL.
void print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

// Returns the exit status so that a caller can report and leave in one statement. It writes to
// standard error, which keeps standard output free for results such as the PEM text of
// ota-public-key.
int usage_error(std::string_view message) {
    print(stderr, "whiskly-server: " + std::string(message) + "\n\n");
    print(stderr, usage);
    return exit_usage;
}

// Leaves the usage out: the options were understood, and the long text would bury the reason.
int failed(std::string_view message) {
    print(stderr, "whiskly-server: " + std::string(message) + "\n");
    return exit_failure;
}

// An address taken apart by parse_listen. The host is kept without the square brackets of an IPv6
// address.
struct Listen {
    std::string host;
    uint16_t port = 0;
};

// Splits HOST:PORT, or gives nullopt when a part is missing or the port is not a plain number up
// to 65535. Port 0 is accepted and asks for any free port.
std::optional<Listen> parse_listen(std::string_view text) {
    Listen listen;
    std::string_view port;
    if (text.starts_with('[')) {
        // Brackets mark where an IPv6 address ends, since it has colons of its own. In
        // "[::1]:47700" the "]:" is at index 4, so the host is the 3 characters from index 1,
        // "::1", and the port text starts at index 6.
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        listen.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        listen.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    // Wider than the port's type on purpose: 70000 is read whole and refused below, where a
    // uint16_t made from it would wrap to 4464.
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must reach the end of the text, which refuses "80x". from_chars takes neither
    // blanks nor a sign for an unsigned value, so " 80" and "+80" are refused as well.
    if (listen.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        value > 65535)
        return std::nullopt;
    listen.port = static_cast<uint16_t>(value);
    return listen;
}

// The data directory holds the database and the signing secret: it is
// created 0700, and one that others may enter or read is closed to them.
// Folders above it are the operator's and keep their modes. Says whether it
// had to close an existing directory.
Result<bool> private_directory(const fs::path& dir) {
    std::error_code ec;
    // An error here needs no check of its own: if the parent is still missing, the mkdir below
    // fails and its reason is reported.
    if (dir.has_parent_path() && !fs::exists(dir.parent_path(), ec))
        fs::create_directories(dir.parent_path(), ec);
    // The mode is given at creation, so a new directory is at no moment open to others; the umask
    // can only take bits away. An existing entry passes and is examined next.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot create the data directory " + dir.string() + ": " +
                       std::strerror(errno));
    struct stat info {};
    // stat follows symbolic links, so a link to a directory is accepted, while a plain file of
    // that name is refused.
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failure("cannot use the data directory " + dir.string() + ": not a directory");
    // The mask picks the bits of group and others: 0755 & 077 is 055, so that directory needs
    // closing, while 0700 gives 0 and is left alone.
    if ((info.st_mode & 077) == 0)
        return false;
    // Keeps the owner's bits as they are and drops the rest: 0755 becomes 0700, and 0550 becomes
    // 0500.
    if (::chmod(dir.c_str(), info.st_mode & 0700) != 0)
        return failure("cannot make the data directory " + dir.string() +
                       " private to its owner: " + std::strerror(errno));
    return true;
}

// Raises the soft limit on open descriptors to the hard one: each client
// connection takes a descriptor, and the server keeps its own cap on them
// below whatever limit it runs with. Says the limit in force.
rlim_t raise_descriptor_limit() {
    // A process may raise its soft limit up to the hard one without privileges. Failure is not
    // fatal: 0 stands for a limit that could not be read, and a refused raise leaves the old soft
    // limit in force. serve uses the answer for its log line.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

// The options of serve as given. An empty optional means the option was absent, which lets serve
// tell a missing --web or --config, where a default applies, from one that names a wrong path.
struct ServeArguments {
    std::optional<Listen> listen;
    std::optional<fs::path> data;
    std::optional<fs::path> config;
    std::string database;
    int database_pool = storage::OpenOptions{}.pool_size;
    std::optional<fs::path> web;
};

// A whole number from `min` to `max`, written plainly.
std::optional<int> parse_count(std::string_view text, int min, int max) {
    // A minus sign is read by from_chars and then stopped by `min` where that is above it; a
    // number too large for an int sets ec. "8" gives 8, while "8x", "+8" and an empty text give
    // nullopt.
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

// Runs the service and returns once it has stopped. The order of the steps matters: the data
// directory is closed to others before a secret is generated in it, the settings come before the
// key they name, and the storage is opened after these have passed. When an option is repeated,
// the last one counts.
int serve(const std::vector<std::string_view>& args) {
    ServeArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Each option of serve takes a value, so this is checked before the name is looked at. A
        // lone unknown option at the end is therefore reported as needing a value.
        if (i + 1 >= args.size())
            return usage_error(std::string(name) + " needs a value");
        const std::string_view value = args[++i];
        if (name == "--listen") {
            parsed.listen = parse_listen(value);
            if (!parsed.listen)
                return usage_error("--listen wants HOST:PORT, such as 127.0.0.1:47700");
        } else if (name == "--data") {
            parsed.data = fs::path(value);
        } else if (name == "--config") {
            parsed.config = fs::path(value);
        } else if (name == "--database") {
            parsed.database = std::string(value);
        } else if (name == "--database-pool") {
            const auto pool = parse_count(value, 1, 1000);
            if (!pool)
                return usage_error("--database-pool wants a number of connections from 1 to 1000");
            parsed.database_pool = *pool;
        } else if (name == "--web") {
            parsed.web = fs::path(value);
        } else {
            return usage_error("unknown option " + std::string(name));
        }
    }
    if (!parsed.listen)
        return usage_error("serve needs --listen HOST:PORT");
    if (!parsed.data)
        return usage_error("serve needs --data DIR");

    // Signals are caught from here on, so that a SIGTERM during start-up
    // (while the schema migrates, say) still ends in a clean stop.
    boost::asio::io_context signals_context;
    // Once registered, a signal no longer ends the process. One that arrives before async_wait is
    // called is queued by Asio and handed to that wait.
    boost::asio::signal_set signals(signals_context, SIGINT, SIGTERM);

    // The server gets this same sink through its options, so its lines pass through the token
    // filter like the ones written here.
    const log::Sink log = log::hiding_tokens(log::standard_error());
    // Must happen before the server starts, because its cap on connections follows the limit then
    // in force.
    const rlim_t descriptors = raise_descriptor_limit();

    std::error_code ec;
    // Comes before the settings and the storage, both of which may create files in this directory.
    const auto data_dir = private_directory(*parsed.data);
    if (!data_dir)
        return failed(data_dir.error());
    if (*data_dir)
        log("[storage] closed the data directory " + parsed.data->string() +
            " to other users (it holds the database and the signing secret)");

    // A file named with --config must exist, so a mistyped path ends the start instead of
    // producing fresh secrets. Only the default file in the data directory is generated when
    // missing.
    Result<config::Config> settings;
    if (parsed.config) {
        settings = config::load(*parsed.config);
    } else {
        const fs::path file = *parsed.data / "config.json";
        settings = config::load_or_create(file);
        if (settings)
            log("[config] settings from " + file.string());
    }
    if (!settings)
        return failed(settings.error());
    // The path is needed again because a relative key file name is resolved against the folder of
    // the settings, not the working directory.
    const fs::path settings_file = parsed.config ? *parsed.config : *parsed.data / "config.json";
    std::optional<ota::SigningKey> ota_key;
    // Having no key is a valid setup that turns updates off. A key that is named but cannot be
    // loaded stops the start, so the service does not quietly run without updates the operator
    // asked for.
    if (const auto key_file = config::ota_key_file(*settings, settings_file)) {
        bool tightened = false;
        auto key = ota::SigningKey::load(*key_file, &tightened);
        if (!key)
            return failed(key.error());
        if (tightened)
            log("[ota] closed the update signing key " + key_file->string() + " to other users");
        ota_key = std::move(*key);
    } else {
        log("[ota] the settings name no otaSigningKeyFile, so update checks are answered 404; "
            "whiskly-server ota-public-key " + settings_file.string() + " adds a key");
    }

    // A folder named with --web must exist, while the built-in default is passed over when it is
    // absent. The error_code overload keeps is_directory from throwing on an unreadable path.
    std::optional<fs::path> web;
    if (parsed.web) {
        if (!fs::is_directory(*parsed.web, ec))
            return failed("--web " + parsed.web->string() + " is not a directory");
        web = parsed.web;
    } else if (fs::is_directory(WHISKLY_SERVER_DEFAULT_WEB, ec)) {
        web = fs::path(WHISKLY_SERVER_DEFAULT_WEB);
    }
    if (!web)
        log("[web] no browser edition to serve; only the API answers");

    // Opened last, so that a start refused over the settings, the key or the web folder has not
    // touched the database. An empty --database selects the default SQLite file in the data
    // directory.
    auto storage = storage::open(parsed.database, *parsed.data, {.pool_size = parsed.database_pool});
    if (!storage)
        return failed(storage.error());

    // Everything the server needs is gathered here. settings, web and log are copied because this
    // function still uses some of them below, while the key is moved in and must not be used
    // through ota_key afterwards.
    net::ServerOptions options;
    options.host = parsed.listen->host;
    options.port = parsed.listen->port;
    options.web_root = web;
    options.api.config = *settings;
    options.ota.key = std::move(ota_key);
    // The folder publish_release writes to; the two paths must stay the same for a release to be
    // offered.
    options.releases.directory = *parsed.data / "releases";
    // Switching rateLimits off lifts the request budgets and the count of unjoined connections per
    // address. The cap on connections that comes from the descriptor limit is not changed here.
    if (!settings->rate_limits) {
        options.api.rate_limits.sign_ins = SlidingWindow::unlimited;
        options.api.rate_limits.pairing_answers = SlidingWindow::unlimited;
        options.realtime.main_budget = SlidingWindow::unlimited;
        options.realtime.signal_budget = SlidingWindow::unlimited;
        options.realtime.max_unjoined_per_address = std::numeric_limits<size_t>::max();
    }
    options.log = log;
    // Takes over the storage and the options, so neither may be used after this call.
    auto server = net::Server::start(std::move(*storage), std::move(options));
    if (!server)
        return failed(server.error());
    log("[http] at most " + std::to_string((*server)->max_connections()) +
        " connections open at once (descriptor limit " + std::to_string(descriptors) + ")");
    log("[http] listening on " + (*server)->origin() + (web ? ", serving " + web->string() : ""));

    // Written by the handler and read after run() has returned, both on this thread, so it needs
    // no lock.
    int caught = 0;
    signals.async_wait([&](const boost::system::error_code& error, int number) {
        if (!error)
            caught = number;
    });
    // The wait above is the only work in this context, so run() blocks until a signal arrives and
    // returns once the handler has run.
    signals_context.run();
    log(std::string("[http] stopping on ") + (caught == SIGINT ? "SIGINT" : "SIGTERM"));
    (*server)->stop();
    // Destroys the server and what it owns before the last log line, so "stopped" is written when
    // the teardown is over.
    server->reset();
    log("[http] stopped");
    return 0;
}

// Refuses to overwrite: config::create fails on an existing file, so a second run exits with 1 and
// the secrets in use stay valid.
int init_config(const std::vector<std::string_view>& args) {
    if (args.size() != 1)
        return usage_error("init-config needs exactly one FILE");
    const fs::path file(args[0]);
    auto created = config::create(file);
    if (!created)
        return failed(created.error());
    // create has always set the key file's name when it succeeds; the empty path is a fallback
    // that keeps the expression total.
    print(stdout, "wrote " + file.string() + " and its update signing key " +
                      config::ota_key_file(*created, file).value_or(fs::path()).string() +
                      " (keep both out of version control)\n");
    return 0;
}

// Writes `text` to `file` through a temporary sibling, so that a build
// reading the file never sees half of it.
Result<void> write_replacing(const fs::path& file, std::string_view text) {
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    // A sibling lies in the same file system, which rename needs to swap the files in one step.
    // "key.pem" is written as "key.pem.tmp", and a leftover from an interrupted run is truncated
    // and used again.
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the check because buffered text may reach the disk only now: a full disk
        // shows up as a failed close, and a file cut short must not be renamed into place.
        out.close();
        if (!out)
            return failure("cannot write " + temporary.string());
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return failure("cannot write " + file.string() + ": " + ec.message());
    }
    return {};
}

// Prints or writes the public half of the signing key, adding a key first when the settings name
// none. Later runs find that key and give the same PEM. A service already running read its
// settings at start, so it has to be restarted to sign with an added key.
int ota_public_key(const std::vector<std::string_view>& args) {
    if (args.empty() || args.size() > 2)
        return usage_error("ota-public-key needs SETTINGS and, optionally, OUT");
    const fs::path settings_file(args[0]);
    auto settings = config::load(settings_file);
    if (!settings)
        return failed(settings.error());
    auto key_file = config::ota_key_file(*settings, settings_file);
    if (!key_file) {
        auto added = config::add_ota_key(settings_file);
        if (!added)
            return failed(added.error());
        // Goes to standard error because standard output may be redirected into the PEM file.
        print(stderr, "added the update signing key " + added->string() + " to " +
                          settings_file.string() + " (keep it out of version control)\n");
        key_file = *added;
    }
    // Loaded from the file even when it was added just now, so the public half belongs to the key
    // that serve will read.
    const auto key = ota::SigningKey::load(*key_file);
    if (!key)
        return failed(key.error());
    const std::string pem = key->public_pem();
    if (args.size() == 1) {
        print(stdout, pem);
        return 0;
    }
    const fs::path out(args[1]);
    if (auto written = write_replacing(out, pem); !written)
        return failed(written.error());
    print(stdout, "wrote the update service's public key to " + out.string() + "\n");
    return 0;
}

// What both publish commands need. An empty runtime version or database means the option was not
// given, and bundle stays empty for a rollback.
struct PublishArguments {
    std::optional<fs::path> bundle;
    std::string runtime_version;
    std::string channel = std::string(ota::default_channel);
    std::optional<fs::path> data;
    std::string database;
};

// Tells publish_arguments whether a bare argument, the bundle's folder, is required or refused.
enum class Publishing { Bundle, Rollback };

// Reads the options of publish-bundle or publish-rollback; an error message
// for the usage when they don't fit.
Result<PublishArguments> publish_arguments(const std::vector<std::string_view>& args,
                                           Publishing what) {
    const bool with_bundle = what == Publishing::Bundle;
    PublishArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // The folder may stand before, between or after the options. A second one is refused, and
        // a rollback takes none. A folder whose name starts with "--" has to be written with "./"
        // in front.
        if (!name.starts_with("--")) {
            if (!with_bundle || parsed.bundle)
                return failure("unexpected " + std::string(name));
            parsed.bundle = fs::path(name);
            continue;
        }
        // Names are checked before the value is fetched, so a mistyped last option is reported as
        // unknown and not as lacking a value. The final else below relies on this list: a name
        // added here needs its own branch there.
        if (name != "--runtime-version" && name != "--channel" && name != "--data" &&
            name != "--database")
            return failure("unknown option " + std::string(name));
        if (i + 1 >= args.size())
            return failure(std::string(name) + " needs a value");
        const std::string_view value = args[++i];
        if (name == "--runtime-version")
            parsed.runtime_version = std::string(value);
        else if (name == "--channel")
            parsed.channel = std::string(value);
        else if (name == "--data")
            parsed.data = fs::path(value);
        else
            parsed.database = std::string(value);
    }
    if (with_bundle && !parsed.bundle)
        return failure("publish-bundle needs the bundle's folder DIR");
    if (parsed.runtime_version.empty())
        return failure("--runtime-version V is needed: the version of the shells to update");
    // One of the two is enough to find the database; with both missing there is no place for the
    // default SQLite file.
    if (!parsed.data && parsed.database.empty())
        return failure("--data DIR (or a --database URL) is needed, as for serve");
    return parsed;
}

// The database `serve` would use with the same options, and a description
// of it for messages (never a PostgreSQL URL, which may hold a password).
Result<std::unique_ptr<storage::Storage>> publishing_storage(const PublishArguments& parsed,
                                                             std::string& where) {
    if (parsed.data && !parsed.database.starts_with("postgres")) {
        if (auto dir = private_directory(*parsed.data); !dir)
            return failure(dir.error());
    }
    const fs::path data = parsed.data.value_or(fs::path());
    if (parsed.database.starts_with("postgres"))
        where = "the PostgreSQL database";
    else if (parsed.database.starts_with("sqlite:"))
        where = parsed.database.substr(7);
    else
        where = storage::default_sqlite_file(data).string();
    // The path is empty only when a database was named, since publish_arguments insists on one of
    // the two.
    return storage::open(parsed.database, data);
}

// The part the success messages of both publish commands share, such as "ID (number 7) for runtime
// version 1.0.3 on production".
std::string entry_line(const ota::Published& published) {
    return published.entry.id + " (number " + std::to_string(published.entry.number) +
           ") for runtime version " + published.entry.runtime_version + " on " +
           published.entry.channel;
}

// Options that don't fit exit with 2; a malformed version or channel, or an unusable bundle, exits
// with 1.
int publish_bundle(const std::vector<std::string_view>& args) {
    const auto parsed = publish_arguments(args, Publishing::Bundle);
    if (!parsed)
        return usage_error(parsed.error());
    // Everything a shell would refuse is refused before the database is
    // touched.
    if (auto checked = ota::check_runtime_version(parsed->runtime_version); !checked)
        return failed(checked.error());
    if (auto checked = ota::check_channel(parsed->channel); !checked)
        return failed(checked.error());
    // The bundle is read before the storage is opened, so a wrong folder creates neither a data
    // directory nor a database.
    const auto bundle = ota::read_bundle(*parsed->bundle);
    if (!bundle)
        return failed("cannot publish " + parsed->bundle->string() + ": " + bundle.error());
    std::string where;
    auto storage = publishing_storage(*parsed, where);
    if (!storage)
        return failed(storage.error());
    const auto published = ota::publish_bundle(**storage, *bundle, parsed->runtime_version,
                                               parsed->channel, system_now_ms());
    if (!published)
        return failed(published.error());
    print(stdout, "published " + entry_line(*published) + ", built " + bundle->built_at + ": " +
                      std::to_string(bundle->files.size()) + " files, " +
                      std::to_string(published->new_contents) + " of them new, into " + where +
                      "\n");
    return 0;
}

// Follows publish_bundle without a folder to read. The directive is published as an entry with an
// id and number of its own, for one runtime version on one channel.
int publish_rollback(const std::vector<std::string_view>& args) {
    const auto parsed = publish_arguments(args, Publishing::Rollback);
    if (!parsed)
        return usage_error(parsed.error());
    if (auto checked = ota::check_runtime_version(parsed->runtime_version); !checked)
        return failed(checked.error());
    if (auto checked = ota::check_channel(parsed->channel); !checked)
        return failed(checked.error());
    std::string where;
    auto storage = publishing_storage(*parsed, where);
    if (!storage)
        return failed(storage.error());
    const auto published = ota::publish_rollback(**storage, parsed->runtime_version,
                                                 parsed->channel, system_now_ms());
    if (!published)
        return failed(published.error());
    print(stdout, "published the rollback directive " + entry_line(*published) + " into " + where +
                      ": those shells go back to the web bundle they were built with\n");
    return 0;
}

// Parses its own options because it differs from the other two: releases are kept in a folder
// under --data, so there is no --database. Only --notes may be left out.
int publish_release(const std::vector<std::string_view>& args) {
    std::optional<fs::path> package, signature, data;
    std::string version, notes;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        if (!name.starts_with("--")) {
            if (package)
                return usage_error("unexpected " + std::string(name));
            package = fs::path(name);
            continue;
        }
        // As in publish_arguments, the last else below stands for the one name left, here --data.
        if (name != "--version" && name != "--signature" && name != "--notes" && name != "--data")
            return usage_error("unknown option " + std::string(name));
        if (i + 1 >= args.size())
            return usage_error(std::string(name) + " needs a value");
        const std::string_view value = args[++i];
        if (name == "--version")
            version = std::string(value);
        else if (name == "--signature")
            signature = fs::path(value);
        else if (name == "--notes")
            notes = std::string(value);
        else
            data = fs::path(value);
    }
    if (!package)
        return usage_error("publish-release needs the PACKAGE");
    if (version.empty())
        return usage_error("--version V is needed, such as 1.0.3+5");
    if (!signature)
        return usage_error("--signature FILE is needed: the package's .minisig");
    if (!data)
        return usage_error("--data DIR is needed, as for serve");

    // The size is checked before reading, so that naming the package by mistake does not pull all
    // of it into memory. A missing file is caught by the same call through ec.
    constexpr uintmax_t signature_limit = 4096;
    std::error_code ec;
    const auto signature_size = fs::file_size(*signature, ec);
    if (ec || signature_size > signature_limit)
        return failed("cannot read the signature " + signature->string() +
                      (ec ? ": " + ec.message() : std::string(": too large for a .minisig")));
    std::ifstream in(*signature, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string minisig((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After the signature has been found, so that a wrong path there does not leave a new data
    // directory behind.
    if (auto dir = private_directory(*data); !dir)
        return failed(dir.error());
    const auto published = releases::publish_release(*data / "releases", *package, version, minisig,
                                                     notes, iso_time(system_now_ms()));
    if (!published)
        return failed("cannot publish " + package->string() + ": " + published.error());
    // Dereferencing the build number relies on publish_release having refused a version without
    // one.
    print(stdout, "published the release " + published->version + " (build " +
                      std::to_string(*releases::build_number_of(published->version)) + ") as " +
                      published->file + ", " + std::to_string(published->size) + " bytes, into " +
                      (*data / "releases").string() + "\n");
    return 0;
}

} // namespace

// Dispatches on the first argument. The views point into argv, which lasts as long as the process,
// so commands may keep them freely.
int run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("no command given");
    const std::string_view command = args.front();
    // Removed so that a command sees its own arguments from index 0.
    args.erase(args.begin());
    // The commands report expected failures as results. What is thrown instead, such as by a
    // filesystem call without an error_code, ends here as exit status 1 and not as an abort.
    try {
        if (command == "serve")
            return serve(args);
        if (command == "init-config")
            return init_config(args);
        if (command == "ota-public-key")
            return ota_public_key(args);
        if (command == "publish-bundle")
            return publish_bundle(args);
        if (command == "publish-rollback")
            return publish_rollback(args);
        if (command == "publish-release")
            return publish_release(args);
        // Help that was asked for is a success: it goes to standard output with status 0, unlike
        // the same text after a mistake.
        if (command == "help" || command == "--help" || command == "-h") {
            print(stdout, usage);
            return 0;
        }
        if (command == "--version") {
            print(stdout, "whiskly-server " WHISKLY_SERVER_VERSION "\n");
            return 0;
        }
    } catch (const std::exception& e) {
        return failed(std::string("unexpected failure: ") + e.what());
    }
    return usage_error("unknown command " + std::string(command));
}

} // namespace whiskly::server::cli
