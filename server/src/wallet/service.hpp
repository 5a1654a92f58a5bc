#pragma once

// The wallet on the realtime channel: the requests "earn", "claim",
// "purchase", "room.set", "profile.set" and "snapshot" (single "op"
// pushes), the wallet's `state` in every join's reply, a first-contact
// `bootstrap` taken from the join's payload, and the change feed: after a
// request changed a wallet, an event on the bus tells each joined socket of
// the user, on every node; each sends "patch" {rev, sections} with the
// parts that changed since the rev it was last sent.
//
// Every request is checked whole before anything is stored: wrong types,
// negative or fractional numbers, bad days, oversize lists or an unknown
// kind answer BAD_REQUEST and change nothing. The device a request counts
// for is the socket's session's, never one the request names.

#include "realtime/ops.hpp"

namespace whiskly::server::wallet {

// The bus event that a user's wallet changed: {rev, sections}.
inline constexpr std::string_view changed_event = "wallet.changed";

void register_handlers(realtime::OpRegistry& registry, const realtime::Features& features);

} // namespace whiskly::server::wallet
