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
#include "support/rate_limit.hpp"

#include <cstdint>
#include <expected>
#include <span>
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
    std::string_view client_address; // who sent it: the peer's IP, or the configured header's value
};

// Told when sessions end, so that whatever else they hold open (realtime
// sockets) ends with them. Called after the change is stored, on the
// request's thread; implementations must not block on the caller.
class RevocationListener {
public:
    virtual ~RevocationListener() = default;
    // The sessions are `user_id`'s; `reason` is their revokeReason:
    // "revoked", "logout" or "replaced".
    virtual void sessions_revoked(std::string_view user_id, std::span<const std::string> session_ids,
                                  std::string_view reason) = 0;
};

// Requests per client within a sliding window, beyond which the answer is
// 429 RATE_LIMITED. Sign-ins and new pairings count per client address;
// looking up and answering pairing codes per session.
struct HttpRateLimits {
    int sign_ins = 30;        // POST /auth/anonymous and /auth/pair/start
    int pairing_answers = 30; // POST /auth/pair/lookup, /approve and /reject
    int64_t window_ms = 60'000;
};

struct Options {
    config::Config config;
    Clock clock = system_clock();
    storage::SessionLimits limits;
    int64_t pairing_ttl_ms = 5 * 60 * 1000;
    int64_t poll_interval_ms = 2000;
    HttpRateLimits rate_limits;
    log::Sink log;
};

class Api {
public:
    // `revocations`, when given, hears of every session that ends.
    Api(storage::Storage& storage, Options options, RevocationListener* revocations = nullptr);

    // Answers one request under "/v1". Never throws: a storage failure or an
    // unexpected fault becomes an INTERNAL reply and a log line.
    Reply handle(const Request& request) noexcept;

    // The live session that a bearer token names (recording its use), or
    // the UNAUTHORIZED, SESSION_REVOKED, SESSION_EXPIRED or INTERNAL reply.
    // The realtime channel checks its token with this too.
    std::expected<storage::Session, Reply> authenticate_token(std::string_view token);

private:
    Reply dispatch(const Request& request);

    // authenticate_token() for the request's "authorization: Bearer" header.
    std::expected<storage::Session, Reply> authenticate(const Request& request);
    void revoked(std::string_view user_id, std::span<const std::string> session_ids,
                 std::string_view reason);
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
    // The account as GET /me answers it.
    Reply account_reply(std::string_view user_id);
    Reply set_username(const Request& request);
    Reply sessions(const Request& request);
    Reply revoke_session(const Request& request, std::string_view session_id);
    Reply logout(const Request& request);

    storage::Storage& storage_;
    Options options_;
    RevocationListener* revocations_;
    RateLimiter sign_in_limiter_;
    RateLimiter pairing_answer_limiter_;
};

} // namespace whiskly::server::api
