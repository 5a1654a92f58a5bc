// The whiskly-server command line, run as the real executable.

#include "config/config.hpp"
#include "storage/open.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace whiskly::server;
using namespace whiskly::server::testing;

namespace {

// A file that can't be opened gives an empty string rather than an error, so comparing two results
// means something only when the file is known to exist. The caller has loaded the file
// successfully before its first comparison.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the nine permission bits are kept: a regular file with st_mode 0100600 gives 0600. The
// struct starts zeroed, so a file that can't be examined gives 0, which equals none of the modes
// expected here.
unsigned mode_of(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Cli, init_config_writes_a_private_settings_file_once) {
    TempDir dir;
    // The test doesn't create "local" itself, so the command has to make the parent directory as
    // well as the file.
    const auto file = dir / "local" / "server.json";
    const auto first = run_binary({"init-config", file.string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(mode_of(file), 0600u);
    const auto settings = config::load(file);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(config::valid_signing_secret(settings->signing_secret));
    EXPECT_TRUE(config::valid_signing_label(settings->signing_label));
    EXPECT_EQ(first.out.find(settings->signing_secret), std::string::npos) << "the secret is not printed";

    // The text is kept from before the second run, so that the refusal is shown to leave the file
    // unchanged. A rewrite would replace the signing secret.
    const std::string written = contents(file);
    const auto second = run_binary({"init-config", file.string()});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
    EXPECT_EQ(contents(file), written);
}

TEST(Cli, refuses_command_lines_it_cannot_run) {
    TempDir dir;
    const std::string data = (dir / "data").string();
    // Port 0 lets the system choose a free port, so no row can fail because a fixed port is taken.
    const std::string listen = "127.0.0.1:0";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child reads it. The label is well formed, so the secret is the only thing to
    // complain about.
    std::ofstream(dir / "bad.json") << R"({"signingSecret": "short", "signingLabel": "abcd-efg"})";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"serve", "--data", data}, 2, "--listen"},
        {{"serve", "--listen", listen}, 2, "--data"},
        {{"serve", "--listen", "127.0.0.1", "--data", data}, 2, "HOST:PORT"},
        {{"serve", "--listen", "127.0.0.1:70000", "--data", data}, 2, "HOST:PORT"},
        {{"serve", "--listen", listen, "--data", data, "--verbose", "yes"}, 2, "unknown option"},
        {{"serve", "--listen", listen, "--data", data, "--database-pool", "0"}, 2, "--database-pool"},
        {{"serve", "--listen", listen, "--data", data, "--database-pool", "8x"}, 2, "--database-pool"},
        {{"serve", "--listen", listen, "--data", data, "--database", "postgresql://w@127.0.0.1:1/w"}, 1,
         "cannot connect to PostgreSQL"},
        {{"serve", "--listen", listen, "--data", data, "--config", (dir / "none.json").string()}, 1,
         "cannot read"},
        {{"serve", "--listen", listen, "--data", data, "--config", (dir / "bad.json").string()}, 1,
         "signingSecret"},
        {{"serve", "--listen", listen, "--data", data, "--web", (dir / "no-web").string()}, 1,
         "not a directory"},
        {{"serve", "--listen", "example.org:0", "--data", data}, 1, "not an IP address"},
        {{"init-config"}, 2, "FILE"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const auto finished = run_binary(c.args);
        EXPECT_EQ(finished.exit_code, c.exit_code) << finished.err;
        // The message is looked for in the error output only, and as a part of it, so the wording
        // around it may change without breaking a row.
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
    }
}

// Each signal gets its own directory and process, because the first service has already exited
// when the second signal's turn comes.
TEST(Cli, serve_answers_until_a_signal_stops_it_cleanly) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        // Started with a low soft limit on descriptors, as many systems set it.
        rlimit descriptors{};
        // Resource limits belong to the whole process and are inherited by a child. The old values
        // are kept here, lowered just for the start of the child and put back straight after it,
        // so that the tests that follow run with the usual limit.
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
        rlimit low = descriptors;
        // Only the soft limit goes down, since an unprivileged process can't raise a hard limit
        // again. The minimum keeps soft at or below hard: with a hard limit of 128 it sets 128,
        // where 256 would be rejected by setrlimit.
        low.rlim_cur = std::min<rlim_t>(descriptors.rlim_max, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", (dir / "data").string(), "--web",
                     dir.path().string()});
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);
        std::string listening;
        // Other lines may come before the one with the address. Reading stops at that line, after
        // ten lines, or at an empty result, which is taken as the end of the output.
        for (int i = 0; i < 10 && listening.empty(); ++i) {
            const auto line = child.read_error_line();
            if (line.find("listening on") != std::string::npos)
                listening = line;
            if (line.empty())
                break;
        }
        ASSERT_FALSE(listening.empty()) << child.error_text();
        // Each connection takes a descriptor: it raises its limit as far as it may.
        EXPECT_NE(child.error_text().find("(descriptor limit " + std::to_string(descriptors.rlim_max) + ")"),
                  std::string::npos)
            << child.error_text();
        const auto at = listening.find("http://127.0.0.1:") + std::string("http://127.0.0.1:").size();
        const auto port = static_cast<uint16_t>(std::stoi(listening.substr(at)));

        // The request carries no credentials, so an UNAUTHORIZED error is the expected answer and
        // shows that the service handles requests.
        EXPECT_EQ(request(port, "GET", "/v1/me").error(), "UNAUTHORIZED");
        // Without --config the settings are generated in the data directory.
        const auto generated = dir / "data" / "config.json";
        EXPECT_TRUE(config::load(generated)) << "settings generated";
        EXPECT_EQ(mode_of(generated), 0600u);

        child.signal(number);
        EXPECT_EQ(child.wait(), 0) << child.error_text();
        EXPECT_NE(child.error_text().find("[http] stopped"), std::string::npos) << child.error_text();
        // wait() has returned, so the process is gone and its port closed. 0 is no HTTP status: it
        // stands for a request that got no answer.
        EXPECT_EQ(request(port, "GET", "/v1/me").status, 0u);
    }
}

// Starts `serve` and returns the port from its "listening on" line, or 0.
uint16_t listening_port(Child& child) {
    // The caller has already started the child. At most ten lines are read, and an empty one ends
    // the search early, so a service that fails to start leads to 0 rather than to an endless
    // loop.
    for (int i = 0; i < 10; ++i) {
        const auto line = child.read_error_line();
        const auto at = line.find("listening on http://127.0.0.1:");
        if (at != std::string::npos)
            return static_cast<uint16_t>(std::stoi(line.substr(at + 30)));
        if (line.empty())
            break;
    }
    // 0 can't be mistaken for a result, as a listening socket never has port 0.
    return 0;
}

TEST(Cli, serve_keeps_its_data_readable_by_its_user_only) {
    // A new directory shows that files are created with tight modes. One left open shows that
    // modes which are already too wide, 0755 and 0644, are narrowed at the start.
    for (const bool left_loose : {false, true}) {
        SCOPED_TRACE(left_loose ? "a data directory an earlier run left open" : "a new data directory");
        TempDir dir;
        const auto data = dir / "data";
        const auto database = storage::default_sqlite_file(data);
        if (left_loose) {
            std::filesystem::create_directory(data);
            ASSERT_TRUE(storage::open_sqlite(database));
            for (const auto& file : {database.string(), database.string() + "-wal",
                                     database.string() + "-shm"}) {
                // Append mode creates a missing -wal or -shm file and leaves the content of an
                // existing file alone, so the database stays intact while all three files are
                // there for chmod.
                std::ofstream(file, std::ios::app).flush();
                ::chmod(file.c_str(), 0644);
            }
            ::chmod(data.c_str(), 0755);
        }
        // The usual umask, which on its own would leave everything readable.
        const mode_t umask_before = ::umask(022);
        // The child inherits the umask in force when it starts. 022 turns a requested 0666 into
        // 0644, so the 0600 checked below has to come from the service itself.
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", data.string(), "--web",
                     dir.path().string()});
        ::umask(umask_before);
        const uint16_t port = listening_port(child);
        ASSERT_NE(port, 0) << child.error_text();
        EXPECT_EQ(request(port, "GET", "/v1/me").error(), "UNAUTHORIZED");

        // While it runs, the -wal and -shm files are there too.
        EXPECT_EQ(mode_of(data), 0700u);
        // This has to happen before the signal: SQLite removes -wal and -shm when the last
        // connection closes cleanly, and mode_of would then give 0 for them.
        for (const auto& file : {data / "config.json", database, data / "whiskly.sqlite3-wal",
                                 data / "whiskly.sqlite3-shm"})
            EXPECT_EQ(mode_of(file), 0600u) << file;
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 0) << child.error_text();
    }
}

// Overwrites page `page` (counted from 1) of the SQLite file with zeros.
void zero_page(const std::filesystem::path& file, int64_t page) {
    // A failed ASSERT in this helper returns from the helper alone. The test is marked as failed,
    // but its caller goes on.
    sqlite3* db = nullptr;
    int64_t page_size = 0;
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr), SQLITE_OK);
    if (sqlite3_step(statement) == SQLITE_ROW)
        page_size = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db); // the last connection: its -wal is folded in and removed
    ASSERT_GT(page_size, 0);
    // A -wal left behind could hold a newer copy of the page, which SQLite would read in place of
    // the zeros, and the damage would go unseen.
    ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    // Opening for both reading and writing keeps the existing content. With std::ios::out alone
    // the file would be emptied first.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1 but offsets from 0: with 4096-byte pages, page 1 starts at 0 and page 3
    // at 8192.
    out.seekp((page - 1) * page_size);
    const std::string zeros(static_cast<size_t>(page_size), '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(out.good());
}

// The root page of `table` in the SQLite file.
int64_t root_page(const std::filesystem::path& file, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    // 0 remains the result when the file can't be opened or the table isn't found. Real page
    // numbers start at 1, so callers can tell the two apart.
    int64_t page = 0;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &statement,
                           nullptr) == SQLITE_OK) {
        // SQLITE_STATIC means that SQLite keeps the pointer without copying the text, so `table`
        // must stay valid until the statement is finalized, as it does here.
        sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
        if (sqlite3_step(statement) == SQLITE_ROW)
            page = sqlite3_column_int64(statement, 0);
    }
    // Both calls run on the failing paths too: they accept null, and a handle has to be closed
    // even when sqlite3_open reports an error.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return page;
}

TEST(Cli, a_damaged_database_is_reported_and_never_served) {
    struct Case {
        const char* name;
        bool on_sqlite, on_postgres;
        // A std::function holds both the plain lambdas below and the capturing ones that `run`
        // returns.
        std::function<void(const TestDatabase&)> damage;
        const char* says;      // what is wrong
        const char* recovery;  // and what to do about it
    };
    // The returned lambda keeps only the pointer, which is fine for string literals, as they last
    // as long as the program. An empty text from execute means that the statement worked.
    const auto run = [](const char* sql) {
        return [sql](const TestDatabase& db) { ASSERT_EQ(db.execute(sql), ""); };
    };
    const Case cases[] = {
        {"a zeroed first page", true, false,
         [](const TestDatabase& db) { zero_page(db.sqlite_file(), 1); }, "is damaged", "backup"},
        {"a zeroed page of a table", true, false,
         [](const TestDatabase& db) {
             const int64_t page = root_page(db.sqlite_file(), "sessions");
             // Page 1 holds the file header and the start of the schema, which the row before this
             // one destroys. Here they must stay readable, so that the damage lies in the table
             // alone. A table that isn't found gives 0 and is caught as well.
             ASSERT_GT(page, 1);
             zero_page(db.sqlite_file(), page);
         },
         "is damaged", "backup"},
        {"a dropped table", true, true, run("DROP TABLE pairings"), "table pairings is missing",
         "backup"},
        {"a dropped column", true, true, run("ALTER TABLE sessions DROP COLUMN revoke_reason"),
         "column sessions.revoke_reason is missing", "backup"},
        {"a read-only file", true, false,
         [](const TestDatabase& db) {
             ASSERT_EQ(::chmod(db.sqlite_file().c_str(), 0400), 0);
         },
         "can't be written", "write access"},
        {"a read-only database", false, true,
         [](const TestDatabase& db) {
             // PostgreSQL applies such a database setting to sessions that begin later, so the
             // service meets it when it connects.
             ASSERT_EQ(db.execute("ALTER DATABASE " + db.postgres_name() +
                                  " SET default_transaction_read_only = on"),
                       "");
         },
         "is read-only", "may write"},
    };
    for (const auto& c : cases) {
        TestDatabase db;
        // A run covers one of the two databases, and rows that don't apply to it are skipped
        // without a message.
        if (!(db.postgres() ? c.on_postgres : c.on_sqlite))
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.open()) << "the schema is in place before the damage";
        c.damage(db);
        TempDir data;
        // The mode 0400 means nothing to root, who may write anyway, so the read-only row depends
        // on a child that is held to file modes.
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", data.path().string(),
                     "--database", db.url(), "--web", data.path().string()},
                    {.obey_file_modes = true});
        // A service that listens anyway fails at once rather than at the
        // guard time of wait().
        bool listening = false;
        // No count is needed here: a service that refuses to start exits, which ends its output
        // and so the loop.
        while (!listening) {
            const std::string line = child.read_error_line();
            if (line.empty())
                break;
            listening = line.find("listening") != std::string::npos;
        }
        EXPECT_FALSE(listening) << child.error_text();
        if (listening)
            continue;
        EXPECT_EQ(child.wait(), 1);
        const std::string& said = child.error_text();
        // The message has to tell which database is meant: PostgreSQL's by its name in quotes,
        // SQLite's by its full path.
        const std::string names =
            db.postgres() ? "\"" + db.postgres_name() + "\"" : db.sqlite_file().string();
        EXPECT_NE(said.find(names), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find(c.recovery), std::string::npos) << said;
        EXPECT_EQ(said.find("listening"), std::string::npos) << said;
    }
}

TEST(Cli, the_rate_limits_setting_lifts_the_limits_only_when_false) {
    // One client address asking for more pairing codes than the limit allows
    // within a minute.
    const std::string pairing =
        R"({"deviceId": "d-1", "platform": "web", "clientToday": "2026-12-21", "device": {}})";
    for (const bool limited : {true, false}) {
        SCOPED_TRACE(limited ? "default settings" : "rateLimits false");
        TempDir dir;
        auto settings = config::generate();
        // Only this field departs from the generated settings, so any difference between the two
        // rounds comes from it.
        settings.rate_limits = limited;
        ASSERT_TRUE(config::write_new(dir / "server.json", settings));
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", (dir / "data").string(),
                     "--config", (dir / "server.json").string(), "--web", dir.path().string()});
        const uint16_t port = listening_port(child);
        ASSERT_NE(port, 0) << child.error_text();

        int refused = 0;
        // With limits on, 30 of the 40 requests pass and 10 are refused. That count holds only if
        // the loop ends within the limit's minute. Each round has its own service and data
        // directory, so nothing is carried over.
        for (int i = 0; i < 40; ++i) {
            const auto reply = request(port, "POST", "/v1/auth/pair/start", pairing);
            // A refusal counts only with both the status and the error code. Any other reply has
            // to be a 200, so an unrelated failure can't pass for a limit.
            if (reply.status == 429 && reply.error() == "RATE_LIMITED")
                ++refused;
            else
                EXPECT_EQ(reply.status, 200u) << reply.body;
        }
        EXPECT_EQ(refused, limited ? 10 : 0);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 0) << child.error_text();
    }
}

} // namespace
