#pragma once

// The service running in the test process on a free loopback port, against
// the test's own database (see TestDatabase), with a clock the test moves by hand and a
// log the test can read.

#include "config/config.hpp"
#include "net/server.hpp"
#include "support/http_client.hpp"
#include "support/test_database.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace whiskly::server::testing {

constexpr int64_t minute_ms = 60'000;
constexpr int64_t day_ms = 24 * 60 * minute_ms;

// Starts where the real clock would be, so times in answers look ordinary.
class ManualClock {
public:
    ManualClock() : now_(std::make_shared<std::atomic<int64_t>>(1'714'564'800'000)) {} // 2024-05-01T12:00Z
    Clock clock() const {
        return [now = now_] { return now->load(); };
    }
    int64_t now() const { return now_->load(); }
    void advance(int64_t ms) { *now_ += ms; }

private:
    std::shared_ptr<std::atomic<int64_t>> now_;
};

struct ServerSetup {
    std::optional<std::filesystem::path> web_root{};
    std::optional<std::string> public_url{};
    std::optional<std::string> country_header{};
    std::optional<std::string> address_header{};
    size_t max_body_bytes = 64 * 1024;
    size_t max_connections = 0; // 0: as many as the descriptor limit leaves room for
    api::HttpRateLimits rate_limits{};
    realtime::Options realtime{};
    // Signs web-bundle manifests with test_ota_key(); without it the update
    // service answers 404.
    bool ota = false;
};

// One RSA key for every test server of the process that signs manifests:
// making a key takes a noticeable fraction of a second.
const ota::SigningKey& test_ota_key();

// The sign-in a client receives: a token with its session and account.
struct SignedIn {
    std::string token;
    std::string session_id;
    std::string user_id;
};

struct Pairing {
    std::string pair_id;
    std::string poll_secret;
    std::string code;
};

class TestServer {
public:
    explicit TestServer(ServerSetup setup = {});
    ~TestServer();

    uint16_t port() const { return server_->port(); }
    std::string origin() const { return server_->origin(); }
    const config::Config& config() const { return config_; }
    const std::filesystem::path& data_dir() const { return data_.path(); }
    const TestDatabase& database() const { return database_; }
    ManualClock clock;

    void stop() { server_->stop(); }
    size_t open_connections() const { return server_->open_connections(); }
    // The server's event bus: what is published here reaches the user's
    // sockets on every node of the database.
    realtime::Bus& bus() const { return server_->bus(); }
    std::vector<std::string> log_lines() const;

    HttpReply call(std::string_view method, std::string_view target,
                   std::optional<std::string> body = std::nullopt, const std::string& token = "",
                   Headers headers = {}) const;
    HttpReply post(std::string_view target, const nlohmann::json& body,
                   const std::string& token = "") const {
        return call("POST", target, body.dump(), token);
    }

    // The "x-signature" for a guest sign-in of `device_id`.
    std::string signature(std::string_view device_id) const;
    // The body a client sends to sign in or start a pairing.
    static nlohmann::json device_body(std::string_view device_id, std::string_view model = "Phone",
                                      std::string_view platform = "web");

    // A new guest; fails the test when the sign-in fails.
    SignedIn sign_in_guest(std::string_view device_id = "phone-1") const;
    Pairing start_pairing(std::string_view device_id = "computer-1",
                          std::string_view model = "Computer") const;
    HttpReply poll(const Pairing& pairing) const;
    // A realtime socket with `token`, as the app opens it.
    std::unique_ptr<WsClient> socket(std::string_view token, std::string_view vsn = "2.0.0") const {
        return std::make_unique<WsClient>(port(), socket_target(token, vsn));
    }
    // Pairs a new computer with `phone`'s account and returns its sign-in.
    SignedIn pair_computer(const SignedIn& phone, std::string_view device_id,
                           std::string_view model = "Computer") const;

private:
    TempDir data_;
    TestDatabase database_; // outlives the server, which holds a connection to it
    config::Config config_;
    std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<net::Server> server_;
};

} // namespace whiskly::server::testing
