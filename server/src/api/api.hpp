#pragma once

// The HTTP API under "/v1": guest sign-in, pairing a computer with a phone,
// the account, its sessions and signing out. It knows nothing of sockets:
// the network layer hands it a request and writes back its reply, which
// keeps every rule here independent of how requests arrive.

#include "api/reply.hpp"
#include "config/config.hpp"
#include "storage/storage.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace whiskly::server::api {

struct Request {
    std::string_view method;        // "GET", "POST", ...
    std::string_view path;          // "/v1/me", without the query
    std::string_view body;
    std::string_view authorization; // the header's value, empty when absent
    std::string_view signature;     // "x-signature"
    std::string_view country;       // the configured country header's value, if any
};

struct Options {
    config::Config config;
    Clock clock = system_clock();
    storage::SessionLimits limits;
    int64_t pairing_ttl_ms = 5 * 60 * 1000;
    int64_t poll_interval_ms = 2000;
    log::Sink log;
};

class Api {
public:
    Api(storage::Storage& storage, Options options);

    // Answers one request under "/v1". Never throws: a storage failure or an
    // unexpected fault becomes an INTERNAL reply and a log line.
    Reply handle(const Request& request) noexcept;

private:
    Reply dispatch(const Request& request);

    // The live session that the request's bearer token names, or the
    // UNAUTHORIZED, SESSION_REVOKED or SESSION_EXPIRED reply.
    std::expected<storage::Session, Reply> authenticate(const Request& request);
    // Logs a storage failure and answers INTERNAL without its details.
    Reply storage_failed(std::string_view operation, const std::string& message);
    bool signature_ok(std::string_view signature, std::string_view device_id) const;
    std::expected<storage::Pairing, Reply> answerable(const nlohmann::json& body, int64_t now);
    // A signed-in phone's request about a pairing code that can still be answered.
    struct PairingRequest {
        storage::Session session;
        storage::Pairing pairing;
        int64_t now;
    };
    std::expected<PairingRequest, Reply> pairing_request(const Request& request);

    Reply sign_in_anonymous(const Request& request);
    Reply pair_start(const Request& request);
    Reply pair_poll(const Request& request);
    Reply pair_lookup(const Request& request);
    Reply pair_approve(const Request& request);
    Reply pair_reject(const Request& request);
    Reply pair_answer(const Request& request, storage::Answer answer);
    Reply me(const Request& request);
    Reply set_username(const Request& request);
    Reply sessions(const Request& request);
    Reply revoke_session(const Request& request, std::string_view session_id);
    Reply logout(const Request& request);

    storage::Storage& storage_;
    Options options_;
};

} // namespace whiskly::server::api
