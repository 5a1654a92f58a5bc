#pragma once

// How the server reads a request's start: the parser's limits, and what the
// answer and its log line take from the message (method, path, the origin
// that may read the answer). Nothing here touches a socket, so the fuzz
// targets drive the same code with bytes from memory.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace whiskly::server::net {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Caps on what one request can make the server hold.
inline constexpr uint32_t max_header_bytes = 16 * 1024;
void set_limits(RequestParser& parser, size_t max_body_bytes);

// Whether a request that failed to parse with `ec` had its fields read, so
// that the refusal can carry the CORS header its Origin earns.
bool fields_read(const RequestParser& parser, const boost::system::error_code& ec);

struct RequestHead {
    std::string method;
    std::string path;        // the target without its query or fragment
    std::string cors_origin; // the Origin when it may read the answer, else empty
};

RequestHead head_of(const HttpRequest& request, std::span<const std::string> own_origins);

// "/v1/me?x=1#y" is "/v1/me".
std::string_view path_of(std::string_view target);

// `text` with its "%XX" escapes decoded; a "%" without two hex digits after
// it stays as it is. In a query, "+" stands for a space too.
std::string percent_decoded(std::string_view text, bool plus_is_space = false);

} // namespace whiskly::server::net
