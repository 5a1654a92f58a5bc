#pragma once

// A small HTTP client for downloads the shell must bound: one GET with its
// headers sent in the given order, an overall time limit that covers the
// body, and a cap on the bytes kept. Only http and https addresses are
// fetched, redirects included, and an https request is never redirected to
// plain http.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string url;
    Headers headers;                  // sent in this order
    std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
    size_t body_limit = 0;            // bytes of the body kept; the rest is never read
    // When set, a transfer that moves no byte for this long fails, whatever
    // the time limit still allows: long downloads get a generous time limit
    // and this instead.
    std::optional<std::chrono::seconds> stall_limit;
    // Called on the transferring thread for every piece of the body kept,
    // with its length and the size the server announced (none when it
    // announced none).
    std::function<void(size_t bytes, std::optional<uint64_t> announced)> on_body;
};

struct Response {
    long status = 0;
    Headers headers;                  // of the final response, as received
    // At most the request's body limit. Reaching the limit is not a failure:
    // the transfer simply stops there and `cut` says so.
    std::string body;
    bool cut = false;
    // Set when the answer's status and headers arrived but its body could not
    // be read whole (the connection broke, the time ran out).
    std::optional<std::string> body_error;

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// Sends the request. Fails with a description when no answer arrives (no
// connection, a time-out before the headers, an address that is not http or
// https) or when the answer's status is not a success (2xx).
std::expected<Response, std::string> get(const Request& request);

// `text` without the spaces, tabs and line ends around it, as a header
// field's value or one of its comma-separated entries is read.
std::string_view trim(std::string_view text);

} // namespace whiskly::support::http
