#pragma once

// Requests that clients push on their channel as operations ("op"
// {opId, type, data}, or a batch of them as "ops"), answered by the handler
// registered for the operation's type. Features (habit sync, wallet, rooms)
// add what they answer in register_op_handlers(): single operation types, the
// one handler of "ops" batches, parts of the join's reply, and what a
// socket sends when the bus tells it of an event or to catch up. A type
// nobody registered is answered BAD_REQUEST.

#include "realtime/bus.hpp"
#include "storage/storage.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::server::realtime {

// What a joined socket keeps between its requests: the join's payload, and
// what features remember about the socket (the last sync seq it was sent,
// say). Only the socket's own thread touches it; a new join starts afresh.
struct SocketState {
    nlohmann::json join = nlohmann::json::object();
    std::map<std::string, int64_t, std::less<>> numbers;
};

// Who asks: the channel has checked the socket's token and its topic.
struct OpContext {
    std::string_view user_id;
    std::string_view session_id;
    std::string_view op_id;
    SocketState* socket = nullptr;
};

// An error reply's code (one of the API's error codes) and a message for logs
// and developers; clients act on the code. `op_id` names the operation of a
// batch that was refused, when one was.
struct OpError {
    std::string code;
    std::string message;
    std::string op_id = {};
    // Further fields of the error's body ({shortBy}, say), or null.
    nlohmann::json extra = nullptr;
};

using OpResult = std::expected<nlohmann::json, OpError>;

// The refusal of a malformed request; `op_id` names it within a batch.
inline std::unexpected<OpError> bad_request(std::string message, std::string_view op_id = {}) {
    return std::unexpected(OpError{"BAD_REQUEST", std::move(message), std::string(op_id)});
}

// The answer while the database can't be reached; clients try again later.
inline std::unexpected<OpError> store_unavailable() {
    return std::unexpected(
        OpError{"STORE_UNAVAILABLE", "The server can't reach its database just now. Try again soon."});
}
// Runs on the socket's own thread, one request at a time per socket; it may
// throw, which answers INTERNAL.
using OpHandler = std::function<OpResult(const OpContext& context, const nlohmann::json& data)>;
// Operations in one "ops" batch: the client sends at most 25.
inline constexpr size_t max_batch_ops = 100;
// Answers an "ops" batch: `ops` is its list of 1 to max_batch_ops entries,
// unread.
using BatchHandler = std::function<OpResult(const OpContext& context, const nlohmann::json& ops)>;
// A part of a join's reply, from the join's payload: null adds nothing, a
// failure refuses the join "unavailable" (the client tries again later).
using JoinContributor = std::function<OpResult(const OpContext& context, const nlohmann::json& payload)>;
// Events a socket sends: {event name, payload}, in order.
using Sends = std::vector<std::pair<std::string, nlohmann::json>>;
// What a socket sends when the bus brings it `event`.
using EventHandler = std::function<Sends(const OpContext& context, const Event& event)>;
// What a socket sends when it may have missed events.
using CatchUpHandler = std::function<Sends(const OpContext& context)>;

class OpRegistry {
public:
    // Registering a name twice, or without a handler, is a programming
    // error: it stops the process.
    void add(std::string type, OpHandler handler);
    const OpHandler* find(std::string_view type) const;

    void set_batch(BatchHandler handler);
    const BatchHandler* batch() const { return batch_ ? &batch_ : nullptr; }

    // `key` names the part in the join's reply.
    void add_join(std::string key, JoinContributor contributor);
    const std::vector<std::pair<std::string, JoinContributor>>& joins() const { return joins_; }

    // Bus events named `name` are handed to `handler` instead of being sent
    // to the socket as they are.
    void on_event(std::string name, EventHandler handler);
    const EventHandler* event_handler(std::string_view name) const;

    void on_catch_up(CatchUpHandler handler);
    const std::vector<CatchUpHandler>& catch_ups() const { return catch_ups_; }

private:
    std::map<std::string, OpHandler, std::less<>> handlers_;
    BatchHandler batch_;
    std::vector<std::pair<std::string, JoinContributor>> joins_;
    std::map<std::string, EventHandler, std::less<>> events_;
    std::vector<CatchUpHandler> catch_ups_;
};

// What features answer with.
struct Features {
    storage::Storage& storage;
    Bus& bus;
    Clock clock;
    log::Sink log;
};

// Every operation, batch, join part and event the service answers.
void register_op_handlers(OpRegistry& registry, const Features& features);

} // namespace whiskly::server::realtime
