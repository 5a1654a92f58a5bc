#pragma once

// The realtime channel's wire format (serializer "2.0.0"): every text frame
// is a JSON array [join_ref, ref, topic, event, payload]. The refs are texts
// the client picks, or null (a server event carries no ref; a heartbeat no
// join_ref). Parsing never throws and bounds what it accepts, so a frame
// from the network either becomes a Frame or an error message.

#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::realtime {

struct Frame {
    std::optional<std::string> join_ref;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();

    bool operator==(const Frame&) const = default;
};

// Longest ref, topic and event a client may send. Clients count refs up
// from 1; topics and events are short names.
constexpr size_t max_ref_length = 64;
constexpr size_t max_name_length = 255;
// Deepest nesting of arrays and objects, the frame's own array included.
constexpr size_t max_depth = 32;

Result<Frame> parse_frame(std::string_view text);

// The frame as the text the client's serializer decodes.
std::string serialize(const Frame& frame);

// The reply to `to`: [join_ref, ref, topic, "phx_reply", {status, response}].
Frame reply(const Frame& to, bool ok, nlohmann::json response = nlohmann::json::object());

} // namespace whiskly::server::realtime
