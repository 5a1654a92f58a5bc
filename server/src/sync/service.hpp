#pragma once

// The habit sync on the realtime channel: the state in a join's reply, the
// "ops" batches, the direct requests ("sync.pull", "archive.list",
// "archive.delete", "habit.restore"), and the change feed. After a batch
// that changed something commits, an event on the bus tells each joined
// socket of the user, on every node; each then sends its own "delta" of the
// rows above the seq it was last sent, so a socket never misses a change
// and never sees one twice. A socket told to catch up does the same.

#include "realtime/ops.hpp"
#include "sync/encodings.hpp"

namespace whiskly::server::sync {

// The bus event that a user's sync rows changed: {seq}.
inline constexpr std::string_view changed_event = "sync.changed";

void register_handlers(realtime::OpRegistry& registry, const realtime::Features& features);

// The service's day for a device: the day the device says it is, when that
// is within a day of the UTC date, else the UTC date.
int server_today(const nlohmann::json& client_today, int64_t now);
// A request's day from the clientToday its socket joined with, and `now`.
Today request_today(const realtime::OpContext& context, int64_t now);

} // namespace whiskly::server::sync
