#pragma once

// Secrets that travel inside addresses. The realtime socket carries the
// session token as a query parameter ("…/socket?token=…&vsn=2.0.0"), so any
// line that may quote an address (page loads, console lines) goes through
// here before it is written anywhere.

#include <string>
#include <string_view>

namespace whiskly::support {

// `text` with the value of every `token=` parameter replaced by "…": the key
// in any letter case, at the start of the text or after any character that
// is not a letter or digit (so "?token=", "&token=", "#token=" and
// "access_token=" are covered, "mytoken=" is not). The value ends at the next
// "&", "#", ";", quote, bracket or white space; an empty value stays empty.
std::string redact_tokens(std::string_view text);

} // namespace whiskly::support
