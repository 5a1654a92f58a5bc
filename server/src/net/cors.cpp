/*
 * Matches an Origin as exact, case-sensitive text, first against localhost with any port, then
 * against the caller's list.
 */
#include "net/cors.hpp"

namespace whiskly::server::net {

bool is_localhost_origin(std::string_view origin) {
    constexpr std::string_view prefix = "http://localhost";
    if (!origin.starts_with(prefix))
        return false;
    std::string_view rest = origin.substr(prefix.size());
    if (rest.empty())
        return true;
    if (rest[0] != ':')
        return false;
    rest.remove_prefix(1);
    // Five digits at most keep the sum below from overflowing; 99999 still gets through to the
    // final range check.
    if (rest.empty() || rest.size() > 5 || rest[0] == '0')
        return false;
    unsigned port = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port <= 65535;
}

bool origin_allowed(std::string_view origin, std::span<const std::string> own_origins) {
    if (is_localhost_origin(origin))
        return true;
    for (const auto& own : own_origins)
        if (origin == own)
            return true;
    return false;
}

} // namespace whiskly::server::net
