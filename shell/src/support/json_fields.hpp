#pragma once

// Reading the fields of records a page sends, with the library's own error
// kinds and messages that name the field, so that the page learns which of
// its values was refused.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::support {

// Throws the library's type error: "`field` must be <wanted>, but is <kind>".
[[noreturn]] void wrong_kind(const nlohmann::json& where, const std::string& field, std::string_view wanted,
                             const nlohmann::json& value);

// The member `key` of `object`, or null when it has none.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// The member `key` as a signed 64-bit integer; nothing when it is absent or
// null. Checked by kind before reading, because the library's integer read
// truncates 1.5 to 1 and wraps 2^63 round to a negative number: a fraction,
// a value past the signed range and any other kind are refused.
std::optional<int64_t> optional_int64(const nlohmann::json& object, std::string_view key);

} // namespace whiskly::support
