/*
 * Turns raw request text into checked values, reporting bad input as a failure with a message.
 * parse_object comes first and yields the object that the field readers then search by name. No
 * state is kept between calls.
 */
#include "api/fields.hpp"

#include <algorithm>

namespace whiskly::server::api {

using nlohmann::json;

Result<json> parse_object(std::string_view body) {
    if (body.empty())
        return json::object();
    // The false turns off parse exceptions, so malformed text comes back as a discarded value for
    // the next check.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded())
        return failure("The request body is not valid JSON.");
    if (!value.is_object())
        return failure("The request body must be a JSON object.");
    return value;
}

size_t character_count(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string cut_text(std::string_view text, size_t max) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Tested only where a character starts, so "héé" with max 2 stops at byte 3 and keeps
            // "hé".
            if (count == max)
                return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

Result<std::string> text_field(const json& body, std::string_view name, size_t min, size_t max) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
        return failure("\"" + std::string(name) + "\" must be a text.");
    const auto& text = found->get_ref<const std::string&>();
    const size_t count = character_count(text);
    if (count < min || count > max)
        return failure("\"" + std::string(name) + "\" must have " + std::to_string(min) + " to " +
                       std::to_string(max) + " characters.");
    return text;
}

Result<bool> bool_field(const json& body, std::string_view name, bool fallback) {
    const auto found = body.find(name);
    if (found == body.end())
        return fallback;
    // An explicit null counts as present and fails here; only a missing field gets the fallback.
    if (!found->is_boolean())
        return failure("\"" + std::string(name) + "\" must be true or false.");
    return found->get<bool>();
}

const json* member(const json& object, std::string_view name) {
    if (!object.is_object())
        return nullptr;
    // The returned pointer refers into `object` and must not outlive it.
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace whiskly::server::api
