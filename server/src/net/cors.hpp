#pragma once

// Which web pages may read the service's answers. The desktop edition's pages
// come from the shell's own server at "http://localhost:<port>" (the port
// varies with what is free on the machine); the browser edition comes from
// the service itself. No other origin gets a CORS header, so a page of any
// other site cannot use a signed-in browser's token through the service.

#include <span>
#include <string>
#include <string_view>

namespace whiskly::server::net {

// "http://localhost" with an optional port 1-65535 and nothing else.
bool is_localhost_origin(std::string_view origin);

bool origin_allowed(std::string_view origin, std::span<const std::string> own_origins);

} // namespace whiskly::server::net
