#include "realtime/frame.hpp"

#include <algorithm>

namespace whiskly::server::realtime {

using nlohmann::json;

namespace {

Result<std::optional<std::string>> read_ref(const json& value, std::string_view name) {
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return failure(std::string(name) + " must be a text or null");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > max_ref_length)
        return failure(std::string(name) + " must have 1 to " + std::to_string(max_ref_length) +
                       " characters");
    return std::optional<std::string>(text);
}

Result<std::string> read_name(const json& value, std::string_view name) {
    if (!value.is_string())
        return failure(std::string(name) + " must be a text");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > max_name_length)
        return failure(std::string(name) + " must have 1 to " + std::to_string(max_name_length) +
                       " characters");
    return text;
}

// The deepest nesting of brackets outside strings. Text that isn't JSON may
// count oddly; the parser refuses it anyway.
size_t nesting(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Result<Frame> parse_frame(std::string_view text) {
    // The parser itself doesn't recurse, but printing, comparing and any
    // handler that walks a payload do: deep nesting is refused first.
    if (nesting(text) > max_depth)
        return failure("a frame may nest at most " + std::to_string(max_depth) + " levels deep");
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded())
        return failure("a frame must be JSON");
    if (!value.is_array() || value.size() != 5)
        return failure("a frame must be an array of 5 elements");
    auto join_ref = read_ref(value[0], "join_ref");
    if (!join_ref)
        return failure(join_ref.error());
    auto ref = read_ref(value[1], "ref");
    if (!ref)
        return failure(ref.error());
    auto topic = read_name(value[2], "topic");
    if (!topic)
        return failure(topic.error());
    auto event = read_name(value[3], "event");
    if (!event)
        return failure(event.error());
    return Frame{std::move(*join_ref), std::move(*ref), std::move(*topic), std::move(*event),
                 std::move(value[4])};
}

std::string serialize(const Frame& frame) {
    const auto ref = [](const std::optional<std::string>& r) { return r ? json(*r) : json(nullptr); };
    const json array = {ref(frame.join_ref), ref(frame.ref), frame.topic, frame.event, frame.payload};
    // Texts that came from a client may hold invalid UTF-8 only if the
    // socket let it through; replacing keeps dump() from throwing either way.
    return array.dump(-1, ' ', false, json::error_handler_t::replace);
}

Frame reply(const Frame& to, bool ok, json response) {
    return Frame{to.join_ref, to.ref, to.topic, "phx_reply",
                 {{"status", ok ? "ok" : "error"}, {"response", std::move(response)}}};
}

} // namespace whiskly::server::realtime
