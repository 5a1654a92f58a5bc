#pragma once

// Where the service's log lines go. Each server gets its sink from its
// options, so tests capture lines without any global state. Lines carry a
// bracketed prefix ("[http] ...", "[storage] ...") and never a token,
// secret or request body.

#include <functional>
#include <string_view>

namespace whiskly::server::log {

using Sink = std::function<void(std::string_view line)>;

// Timestamped lines on standard error, one write per line so lines of
// different threads never interleave.
Sink standard_error();

} // namespace whiskly::server::log
