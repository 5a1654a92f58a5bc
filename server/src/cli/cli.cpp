#include "cli/cli.hpp"

#include "config/config.hpp"
#include "net/server.hpp"
#include "storage/open.hpp"
#include "support/log.hpp"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view usage = R"(usage:
  whiskly-server serve --listen HOST:PORT --data DIR [--config FILE] [--database URL] [--web DIR]
      Runs the service until SIGTERM or SIGINT.
      --listen    address and port to listen on, such as 127.0.0.1:47700 (port 0: any free one)
      --data      directory of the service's data; created when missing
      --config    settings file (see init-config); default DIR/config.json, generated when missing
      --database  sqlite:PATH, or a postgresql:// URL (default: SQLite in DIR)
      --web       directory of the browser edition served at /; default the repository's
                  dist-browser when it exists
  whiskly-server init-config FILE
      Writes a settings file with a new signing secret and label. An existing file is kept.
)";

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

void print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

int usage_error(std::string_view message) {
    print(stderr, "whiskly-server: " + std::string(message) + "\n\n");
    print(stderr, usage);
    return exit_usage;
}

int failed(std::string_view message) {
    print(stderr, "whiskly-server: " + std::string(message) + "\n");
    return exit_failure;
}

struct Listen {
    std::string host;
    uint16_t port = 0;
};

std::optional<Listen> parse_listen(std::string_view text) {
    Listen listen;
    std::string_view port;
    if (text.starts_with('[')) {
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
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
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
    if (dir.has_parent_path() && !fs::exists(dir.parent_path(), ec))
        fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot create the data directory " + dir.string() + ": " +
                       std::strerror(errno));
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failure("cannot use the data directory " + dir.string() + ": not a directory");
    if ((info.st_mode & 077) == 0)
        return false;
    if (::chmod(dir.c_str(), info.st_mode & 0700) != 0)
        return failure("cannot make the data directory " + dir.string() +
                       " private to its owner: " + std::strerror(errno));
    return true;
}

struct ServeArguments {
    std::optional<Listen> listen;
    std::optional<fs::path> data;
    std::optional<fs::path> config;
    std::string database;
    std::optional<fs::path> web;
};

int serve(const std::vector<std::string_view>& args) {
    ServeArguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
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
    boost::asio::signal_set signals(signals_context, SIGINT, SIGTERM);

    const log::Sink log = log::hiding_tokens(log::standard_error());

    std::error_code ec;
    const auto data_dir = private_directory(*parsed.data);
    if (!data_dir)
        return failed(data_dir.error());
    if (*data_dir)
        log("[storage] closed the data directory " + parsed.data->string() +
            " to other users (it holds the database and the signing secret)");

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

    auto storage = storage::open(parsed.database, *parsed.data);
    if (!storage)
        return failed(storage.error());

    net::ServerOptions options;
    options.host = parsed.listen->host;
    options.port = parsed.listen->port;
    options.web_root = web;
    options.api.config = *settings;
    if (!settings->rate_limits) {
        options.api.rate_limits.sign_ins = SlidingWindow::unlimited;
        options.api.rate_limits.pairing_answers = SlidingWindow::unlimited;
        options.realtime.main_budget = SlidingWindow::unlimited;
        options.realtime.signal_budget = SlidingWindow::unlimited;
    }
    options.log = log;
    auto server = net::Server::start(std::move(*storage), std::move(options));
    if (!server)
        return failed(server.error());
    log("[http] listening on " + (*server)->origin() + (web ? ", serving " + web->string() : ""));

    int caught = 0;
    signals.async_wait([&](const boost::system::error_code& error, int number) {
        if (!error)
            caught = number;
    });
    signals_context.run();
    log(std::string("[http] stopping on ") + (caught == SIGINT ? "SIGINT" : "SIGTERM"));
    (*server)->stop();
    server->reset();
    log("[http] stopped");
    return 0;
}

int init_config(const std::vector<std::string_view>& args) {
    if (args.size() != 1)
        return usage_error("init-config needs exactly one FILE");
    const fs::path file(args[0]);
    if (auto written = config::write_new(file, config::generate()); !written)
        return failed(written.error());
    print(stdout, "wrote " + file.string() + " (keep it out of version control)\n");
    return 0;
}

} // namespace

int run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("no command given");
    const std::string_view command = args.front();
    args.erase(args.begin());
    try {
        if (command == "serve")
            return serve(args);
        if (command == "init-config")
            return init_config(args);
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
