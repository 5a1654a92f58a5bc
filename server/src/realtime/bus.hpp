#pragma once

// The event bus: what a user's sockets must hear (a session that ended; later
// a sync delta, a wallet patch, a friend request, a room signal) reaches every
// joined socket of that user on every node, in the order it was published.
//
// Two buses behind one interface: in process, for a lone node on SQLite; and
// PostgreSQL's LISTEN/NOTIFY, for nodes sharing one database, where each
// node listens on a connection of its own and hears every event, its own
// included. An event whose notification would be too large travels as a row
// of bus_events that the notification names; such rows are removed after a
// few minutes. A node whose listening connection broke may have missed
// events: it reconnects, with growing pauses, and then tells every socket it
// holds to catch up.

#include "api/api.hpp"
#include "storage/storage.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::realtime {

using namespace std::chrono_literals;

struct Event {
    std::string user_id;
    // The channel event the sockets receive ("session_terminated", "delta", ...).
    std::string name;
    nlohmann::json payload = nlohmann::json::object();
    // Only the sockets joined with these sessions; all of the user's when empty.
    std::vector<std::string> sessions;

    bool operator==(const Event&) const = default;
};

// The ended sessions' event: their sockets hear it and close.
inline constexpr std::string_view session_terminated = "session_terminated";

// Where a node's bus hands what it hears: the node's hub of joined sockets.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Called in the order of publication, one at a time.
    virtual void deliver(const Event& event) = 0;
    // Events may have been missed: every socket should catch up.
    virtual void catch_up() = 0;
};

class Bus {
public:
    virtual ~Bus() = default;
    // Sends `event` to its user's sockets on every node. Call it after the
    // change it tells of has been committed, never inside a transaction. When
    // the other nodes can't be reached, this node's sockets still hear it,
    // and the failure says why the others didn't.
    virtual Result<void> publish(const Event& event) = 0;
    // Stops listening; nothing is delivered once it returns.
    virtual void stop() = 0;
};

struct BusOptions {
    log::Sink log;
    // Stamps large events' rows, and decides when they are old.
    Clock clock = system_clock();
    // Large events' rows are removed once they are this old: long after
    // every node has read them.
    int64_t keep_rows_ms = 5 * 60 * 1000;
    // Pauses before each new try after the listening connection broke; the
    // last one repeats.
    std::vector<std::chrono::milliseconds> reconnect_pauses{100ms, 250ms, 500ms, 1s, 2s, 5s};
};

// Notification payloads are limited to 8,000 bytes; an event that takes more
// than this in JSON goes as a row.
inline constexpr size_t max_notification_bytes = 7000;

// The bus for `storage`'s database, delivering to `subscriber`: in process
// for SQLite; for PostgreSQL, listening before this returns, so nothing
// published afterwards is missed.
Result<std::unique_ptr<Bus>> open_bus(storage::Storage& storage, Subscriber& subscriber,
                                      BusOptions options);

// The bus of a lone node: delivers at once, on the publisher's thread.
class LocalBus final : public Bus {
public:
    explicit LocalBus(Subscriber& subscriber) : subscriber_(subscriber) {}
    Result<void> publish(const Event& event) override;
    void stop() override {}

private:
    Subscriber& subscriber_;
};

// Turns the API's ended sessions into events on the bus, so that their
// sockets end on every node.
class RevocationsToBus final : public api::RevocationListener {
public:
    RevocationsToBus(Bus& bus, log::Sink log) : bus_(bus), log_(std::move(log)) {}
    void sessions_revoked(std::string_view user_id, std::span<const std::string> session_ids,
                          std::string_view reason) override;

private:
    Bus& bus_;
    log::Sink log_;
};

// An event as the text that travels between nodes, and back; nothing when
// the text is no event.
std::string encode(const Event& event);
std::optional<Event> decode(std::string_view text);

} // namespace whiskly::server::realtime
