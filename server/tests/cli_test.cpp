// The whiskly-server command line, run as the real executable.

#include "config/config.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace whiskly::server;
using namespace whiskly::server::testing;

namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(Cli, init_config_writes_a_private_settings_file_once) {
    TempDir dir;
    const auto file = dir / "local" / "server.json";
    const auto first = run_binary({"init-config", file.string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(mode_of(file), 0600u);
    const auto settings = config::load(file);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(config::valid_signing_secret(settings->signing_secret));
    EXPECT_TRUE(config::valid_signing_label(settings->signing_label));
    EXPECT_EQ(first.out.find(settings->signing_secret), std::string::npos) << "the secret is not printed";

    const std::string written = contents(file);
    const auto second = run_binary({"init-config", file.string()});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
    EXPECT_EQ(contents(file), written);
}

TEST(Cli, refuses_command_lines_it_cannot_run) {
    TempDir dir;
    const std::string data = (dir / "data").string();
    const std::string listen = "127.0.0.1:0";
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
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
    }
}

TEST(Cli, serve_answers_until_a_signal_stops_it_cleanly) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", (dir / "data").string(), "--web",
                     dir.path().string()});
        std::string listening;
        for (int i = 0; i < 10 && listening.empty(); ++i) {
            const auto line = child.read_error_line();
            if (line.find("listening on") != std::string::npos)
                listening = line;
            if (line.empty())
                break;
        }
        ASSERT_FALSE(listening.empty()) << child.error_text();
        const auto at = listening.find("http://127.0.0.1:") + std::string("http://127.0.0.1:").size();
        const auto port = static_cast<uint16_t>(std::stoi(listening.substr(at)));

        EXPECT_EQ(request(port, "GET", "/v1/me").error(), "UNAUTHORIZED");
        // Without --config the settings are generated in the data directory.
        const auto generated = dir / "data" / "config.json";
        EXPECT_TRUE(config::load(generated)) << "settings generated";
        EXPECT_EQ(mode_of(generated), 0600u);

        child.signal(number);
        EXPECT_EQ(child.wait(), 0) << child.error_text();
        EXPECT_NE(child.error_text().find("[http] stopped"), std::string::npos) << child.error_text();
        EXPECT_EQ(request(port, "GET", "/v1/me").status, 0u);
    }
}

// Starts `serve` and returns the port from its "listening on" line, or 0.
uint16_t listening_port(Child& child) {
    for (int i = 0; i < 10; ++i) {
        const auto line = child.read_error_line();
        const auto at = line.find("listening on http://127.0.0.1:");
        if (at != std::string::npos)
            return static_cast<uint16_t>(std::stoi(line.substr(at + 30)));
        if (line.empty())
            break;
    }
    return 0;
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
        settings.rate_limits = limited;
        ASSERT_TRUE(config::write_new(dir / "server.json", settings));
        Child child({"serve", "--listen", "127.0.0.1:0", "--data", (dir / "data").string(),
                     "--config", (dir / "server.json").string(), "--web", dir.path().string()});
        const uint16_t port = listening_port(child);
        ASSERT_NE(port, 0) << child.error_text();

        int refused = 0;
        for (int i = 0; i < 40; ++i) {
            const auto reply = request(port, "POST", "/v1/auth/pair/start", pairing);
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
