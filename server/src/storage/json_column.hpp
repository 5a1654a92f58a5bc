#pragma once

// JSON kept in a text column: written compactly, with text that isn't UTF-8
// replaced rather than thrown on, and read back without trusting it, since a
// column may hold what an older version or an operator wrote.

#include <nlohmann/json.hpp>

#include <string>

namespace whiskly::server::storage {

inline std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON in `text`, or `fallback` when it holds none.
inline nlohmann::json parse(const std::string& text, nlohmann::json fallback = nlohmann::json::object()) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    return value.is_discarded() ? fallback : value;
}

} // namespace whiskly::server::storage
