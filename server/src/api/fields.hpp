#pragma once

// Reading request bodies without trusting them: every accessor checks the
// type and size of what it reads, so a handler never meets an exception from
// the JSON library or an unbounded text.

#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::api {

// The body as a JSON object; an empty body is the empty object.
Result<nlohmann::json> parse_object(std::string_view body);

// Number of Unicode characters of UTF-8 text.
size_t character_count(std::string_view text);

// `text` cut to its first `max` characters, never inside a character.
std::string cut_text(std::string_view text, size_t max);

// The text field `name` with `min` to `max` characters.
Result<std::string> text_field(const nlohmann::json& body, std::string_view name, size_t min,
                               size_t max);

// The boolean field `name`, or `fallback` when absent.
Result<bool> bool_field(const nlohmann::json& body, std::string_view name, bool fallback);

// The field `name` of `object`; null when absent or `object` is no object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name);

// Whether `text` holds nothing but spaces, tabs and line breaks.
bool is_blank(std::string_view text);

} // namespace whiskly::server::api
