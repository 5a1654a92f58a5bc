#pragma once

// A small blocking HTTP client for the tests: one connection per request, on
// loopback only. Every exchange has one deadline for connecting, sending and
// reading the whole answer, so a broken server (one that never answers, or
// stops halfway, or trickles) fails a test in seconds instead of hanging it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::server::testing {

struct HttpReply {
    unsigned status = 0;                       // 0 when the exchange failed
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string failure;                        // why the exchange failed

    bool has_header(std::string_view name) const { return headers.contains(std::string(name)); }
    std::string header(std::string_view name) const;
    // The body as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
    // The body's "error" code, or "" when there is none.
    std::string error() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Long enough for any answer of a working server on a loaded machine.
inline constexpr std::chrono::milliseconds exchange_deadline{10'000};

HttpReply request(uint16_t port, std::string_view method, std::string_view target,
                  std::optional<std::string> body = std::nullopt, const Headers& headers = {},
                  std::chrono::milliseconds deadline = exchange_deadline);

// Sends `raw` bytes as they are and reads one response.
HttpReply exchange(uint16_t port, std::string_view raw, bool head = false,
                   std::chrono::milliseconds deadline = exchange_deadline);

} // namespace whiskly::server::testing
