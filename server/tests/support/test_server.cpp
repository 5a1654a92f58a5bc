/*
 * Runs the service inside the test process and wraps the sign-in and pairing requests that tests
 * need. The constructor opens the test database, hands the storage to the server and starts it on
 * loopback; a failure there aborts the process. The helpers then talk to it over HTTP through
 * call(). A guest sign-in yields a token, that token approves a computer's pairing code, and a
 * poll after the approval collects the computer's own token. The sign-in and pairing helpers
 * record a test failure and return empty fields when the server refuses.
 */
#include "support/test_server.hpp"

#include "support/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace whiskly::server::testing {

const ota::SigningKey& test_ota_key() {
    // Made on the first call and shared from then on, so tests that sign no manifests don't pay
    // for it. Initialising a local static is thread-safe.
    static const ota::SigningKey key = [] {
        auto generated = ota::SigningKey::generate();
        if (!generated) {
            std::cerr << "cannot make the test signing key: " << generated.error() << "\n";
            std::abort();
        }
        return *generated;
    }();
    return key;
}

TestServer::TestServer(ServerSetup setup) {
    // Fixed values rather than generated ones, so a failing signature case
    // can be reproduced by hand.
    config_.signing_secret = "dGYepP5suJdkoD0vKFTvQ6WbeN4hJk03Uh6ibUAmmdW";
    config_.signing_label = "test-lbl";
    config_.public_url = setup.public_url;
    config_.country_header = setup.country_header;
    config_.address_header = setup.address_header;

    auto storage = database_.open();
    if (!storage) {
        std::cerr << "cannot open the test database (" << database_.backend()
                  << "): " << storage.error() << "\n";
        std::abort();
    }
    net::ServerOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so test processes can run side by side; port()
    // tells which one it was.
    options.port = 0;
    options.web_root = setup.web_root;
    options.max_body_bytes = setup.max_body_bytes;
    options.max_connections = setup.max_connections;
    options.api.config = config_;
    // The returned function shares the atomic inside ManualClock, so advance() in the test changes
    // the time the running server reads.
    options.api.clock = clock.clock();
    options.api.rate_limits = setup.rate_limits;
    options.realtime = setup.realtime;
    if (setup.ota)
        options.ota.key = test_ota_key();
    // Captures the shared pointers rather than this, so the callback keeps the mutex and the list
    // alive by itself. The line is only a view and is stored as a string of its own.
    options.log = [mutex = log_mutex_, lines = log_](std::string_view line) {
        std::lock_guard lock(*mutex);
        lines->emplace_back(line);
    };
    auto server = net::Server::start(std::move(*storage), std::move(options));
    if (!server) {
        std::cerr << "cannot start the test server: " << server.error() << "\n";
        std::abort();
    }
    server_ = std::move(*server);
}

// Stops the server before any member goes away. A test may have called stop() itself, so
// Server::stop() has to accept a second call.
TestServer::~TestServer() { server_->stop(); }

std::vector<std::string> TestServer::log_lines() const {
    // The lock is held while the list is copied, so the caller gets a snapshot that later log
    // lines don't change.
    std::lock_guard lock(*log_mutex_);
    return *log_;
}

HttpReply TestServer::call(std::string_view method, std::string_view target,
                           std::optional<std::string> body, const std::string& token,
                           Headers headers) const {
    // An empty token sends no authorization header at all, which is how the signed-out requests
    // are made.
    if (!token.empty())
        headers.emplace_back("authorization", "Bearer " + token);
    return request(port(), method, target, std::move(body), headers);
}

std::string TestServer::signature(std::string_view device_id) const {
    // The signed text is the label, a newline and the device id: "test-lbl", then "phone-1" on the
    // next line. The device id must be the one in the request body.
    return crypto::hex(crypto::hmac_sha256(config_.signing_secret,
                                           config_.signing_label + "\n" + std::string(device_id)));
}

nlohmann::json TestServer::device_body(std::string_view device_id, std::string_view model,
                                       std::string_view platform) {
    return {{"deviceId", device_id},
            {"platform", platform},
            {"clientToday", "2024-05-01"},
            {"device",
             {{"osVersion", "1.0"},
              {"model", model},
              {"appVersion", "1.0.2"},
              {"build", "100"},
              {"otaNumber", 3},
              {"otaId", "ota-3"},
              {"locale", "en-GB"}}}};
}

SignedIn TestServer::sign_in_guest(std::string_view device_id) const {
    const auto reply = call("POST", "/v1/auth/anonymous", device_body(device_id).dump(), "",
                            {{"x-signature", signature(device_id)}});
    EXPECT_EQ(reply.status, 200u) << reply.body << reply.failure;
    const auto body = reply.json();
    // EXPECT_EQ records a failure but goes on, so this keeps the field reads below away from an
    // error reply.
    if (reply.status != 200 || !body.is_object())
        return {};
    return {body["token"].get<std::string>(), body["sessionId"].get<std::string>(),
            body["account"]["userId"].get<std::string>()};
}

Pairing TestServer::start_pairing(std::string_view device_id, std::string_view model) const {
    const auto reply = post("/v1/auth/pair/start", device_body(device_id, model, "windows"));
    EXPECT_EQ(reply.status, 200u) << reply.body << reply.failure;
    const auto body = reply.json();
    if (reply.status != 200 || !body.is_object())
        return {};
    return {body["pairId"].get<std::string>(), body["pollSecret"].get<std::string>(),
            body["code"].get<std::string>()};
}

HttpReply TestServer::poll(const Pairing& pairing) const {
    return post("/v1/auth/pair/poll",
                {{"pairId", pairing.pair_id}, {"pollSecret", pairing.poll_secret}});
}

SignedIn TestServer::pair_computer(const SignedIn& phone, std::string_view device_id,
                                   std::string_view model) const {
    const Pairing pairing = start_pairing(device_id, model);
    // The approval has to come between the start and the poll, and the phone's token says which
    // account the computer joins.
    const auto approved = post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token);
    EXPECT_EQ(approved.status, 200u) << approved.body;
    const auto reply = poll(pairing);
    const auto body = reply.json();
    EXPECT_EQ(reply.status, 200u) << reply.body;
    // A 200 alone is not enough: the status field must say "approved" before the token is read. A
    // missing field counts as not approved.
    if (!body.is_object() || body.value("status", "") != "approved") {
        ADD_FAILURE() << "pairing was not approved: " << reply.body;
        return {};
    }
    return {body["token"].get<std::string>(), body["sessionId"].get<std::string>(),
            body["account"]["userId"].get<std::string>()};
}

} // namespace whiskly::server::testing
