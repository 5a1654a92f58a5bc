#pragma once

// Where the service's log lines go. Each server gets its sink from its
// options, so tests capture lines without any global state. Lines carry a
// bracketed prefix ("[http] ...", "[storage] ...") and never a token,
// secret or request body.

#include <functional>
#include <string>
#include <string_view>

namespace whiskly::server::log {

using Sink = std::function<void(std::string_view line)>;

// `line` with the value of every "token=" parameter (in any case, also as
// the end of a longer name such as "access_token=") replaced by "…": the
// realtime socket's address carries the session token in its query, and
// no address that reaches a log may show it. A value ends at "&", "#", ";",
// white space, a quote or the end of the line.
std::string without_tokens(std::string_view line);

// `sink` with every line passed through without_tokens() first.
Sink hiding_tokens(Sink sink);

// Timestamped lines on standard error, one write per line so lines of
// different threads never interleave.
Sink standard_error();

} // namespace whiskly::server::log
