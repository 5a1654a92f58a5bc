#pragma once

#include "support/result.hpp"

#include <string_view>

namespace whiskly::server::api {

// Whether `name` may be claimed as a user name: 3 to 20 ASCII letters,
// digits or "_", not a reserved word, and not containing the product's or
// its maker's name (nobody may pass as staff). The failure is the message
// shown to the user.
Result<void> check_username(std::string_view name);

} // namespace whiskly::server::api
