/*
 * Converts events to and from the JSON text that nodes exchange, hands them straight to the
 * subscriber on a lone node, and publishes ended sessions as events.
 */
#include "realtime/bus.hpp"

namespace whiskly::server::realtime {

using nlohmann::json;

std::string encode(const Event& event) {
    json text = {{"u", event.user_id}, {"e", event.name}, {"p", event.payload}};
    if (!event.sessions.empty())
        text["s"] = event.sessions;
    // Invalid UTF-8 is replaced instead of making dump() throw, so a bad string can't stop an
    // event from being sent.
    return text.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Event> decode(std::string_view text) {
    // With exceptions off, bad JSON gives a discarded value, which the object test below turns
    // away.
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    const auto user = parsed.find("u"), name = parsed.find("e"), payload = parsed.find("p");
    if (user == parsed.end() || !user->is_string() || name == parsed.end() || !name->is_string() ||
        payload == parsed.end())
        return std::nullopt;
    Event event{user->get<std::string>(), name->get<std::string>(), *payload, {}};
    // A missing "s" leaves the list empty, which addresses all of the user's sockets; encode()
    // omits it for the same reason.
    if (const auto sessions = parsed.find("s"); sessions != parsed.end()) {
        if (!sessions->is_array())
            return std::nullopt;
        for (const auto& id : *sessions) {
            if (!id.is_string())
                return std::nullopt;
            event.sessions.push_back(id.get<std::string>());
        }
    }
    return event;
}

Result<void> LocalBus::publish(const Event& event) {
    subscriber_.deliver(event);
    return {};
}

void RevocationsToBus::sessions_revoked(std::string_view user_id,
                                        std::span<const std::string> session_ids,
                                        std::string_view reason) {
    Event event{std::string(user_id), std::string(session_terminated), {{"reason", reason}},
                {session_ids.begin(), session_ids.end()}};
    // The listener returns nothing to its caller, so a failure can only be logged.
    if (auto published = bus_.publish(event); !published && log_)
        log_("[bus] telling the other nodes of ended sessions failed: " + published.error());
}

} // namespace whiskly::server::realtime
