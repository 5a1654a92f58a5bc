/*
 * Builds error replies from a code and a message, taking the HTTP status from one constant table.
 * error_reply asks status_of for the status, so a new code needs only a row in the table to get
 * its own. The table never changes at run time, so calls do not depend on each other.
 */
#include "api/reply.hpp"

#include <utility>

namespace whiskly::server::api {

namespace {

// Shared with the clients, which act on the code and show the message.
constexpr std::pair<std::string_view, unsigned> statuses[]{
    {"BAD_REQUEST", 400},
    {"USERNAME_INVALID", 400},
    {"UNKNOWN_KEY", 400},
    {"UNAUTHORIZED", 401},
    {"SESSION_REVOKED", 401},
    {"SESSION_EXPIRED", 401},
    {"INVALID_ID_TOKEN", 401},
    {"BAD_SIGNATURE", 401},
    {"FORBIDDEN", 403},
    {"SIGN_IN_REQUIRED", 403},
    {"BLOCKED", 403},
    {"NOT_FRIENDS", 403},
    {"PROVIDER_NOT_CONFIGURED", 403},
    {"NOT_FOUND", 404},
    {"ITEM_NOT_FOUND", 404},
    {"ITEM_UNAVAILABLE", 409},
    {"ALREADY_OWNED", 409},
    {"NOT_OWNED", 409},
    {"INSUFFICIENT_BALANCE", 409},
    {"PRICE_CHANGED", 409},
    {"REQUEST_ID_REUSED", 409},
    {"CLAIM_REFUSED", 409},
    {"ACCOUNT_IN_USE", 409},
    {"PROVIDER_ALREADY_LINKED", 409},
    {"USERNAME_TAKEN", 409},
    {"ALREADY_FRIENDS", 409},
    {"FRIEND_LIMIT_REACHED", 409},
    {"PENDING_LIMIT_REACHED", 409},
    {"COOLDOWN", 409},
    {"RATE_LIMITED", 429},
    {"INTERNAL", 500},
    {"UPSTREAM_ERROR", 502},
    {"BUSY", 503},
    {"STORE_UNAVAILABLE", 503}, // the database failed: worth trying again
};

} // namespace

unsigned status_of(std::string_view code) {
    for (const auto& [name, status] : statuses)
        if (name == code)
            return status;
    // An unlisted code changes only the status: error_reply still sends the code itself in the
    // body.
    return 500;
}

Reply error_reply(std::string_view code, std::string_view message, const nlohmann::json& extra) {
    Reply reply;
    reply.status = status_of(code);
    reply.body = nlohmann::json::object();
    reply.body["error"] = code;
    reply.body["message"] = message;
    // Copied last, so an "error" or "message" key in `extra` replaces the one set above, while the
    // status stays that of `code`. A null `extra` adds nothing.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            reply.body[key] = value;
    return reply;
}

} // namespace whiskly::server::api
