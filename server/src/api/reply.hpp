#pragma once

// What an API handler answers, before it is written to the network, and the
// error replies with the statuses the clients expect for each code.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace whiskly::server::api {

struct Reply {
    unsigned status = 200;
    nlohmann::json body = nlohmann::json::object();
};

// The HTTP status that goes with an error code; 500 for a code not listed.
unsigned status_of(std::string_view code);

// {error: code, message} with the code's status; `extra`'s fields (such as
// "reason" or "revokeReason") are added to the body.
Reply error_reply(std::string_view code, std::string_view message,
                  const nlohmann::json& extra = nlohmann::json::object());

} // namespace whiskly::server::api
