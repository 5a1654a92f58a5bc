/*
 * Stores handlers by name, or in registration order for join parts and catch-ups, and hands out
 * pointers to them for lookup. Registration stops the process on a missing handler or a name
 * already taken. Nothing here locks, so registration must be finished before other threads look
 * handlers up.
 */
#include "realtime/ops.hpp"

#include "sync/service.hpp"
#include "wallet/service.hpp"

#include <cstdlib>
#include <iostream>

namespace whiskly::server::realtime {

namespace {

[[noreturn]] void twice(std::string_view what, std::string_view name) {
    std::cerr << what << " \"" << name << "\" registered twice or without a handler\n";
    std::abort();
}

} // namespace

void OpRegistry::add(std::string type, OpHandler handler) {
    // The name is copied into the map rather than moved, because the failure message still needs
    // it.
    if (!handler || !handlers_.emplace(type, std::move(handler)).second)
        twice("op type", type);
}

const OpHandler* OpRegistry::find(std::string_view type) const {
    const auto found = handlers_.find(type);
    // Later additions leave this pointer valid, as std::map doesn't move its elements.
    return found == handlers_.end() ? nullptr : &found->second;
}

void OpRegistry::set_batch(BatchHandler handler) {
    if (!handler || batch_)
        twice("batch handler", "ops");
    batch_ = std::move(handler);
}

void OpRegistry::add_join(std::string key, JoinContributor contributor) {
    // A vector keeps the parts in registration order, so duplicates are searched for by hand.
    for (const auto& [known, _] : joins_)
        if (known == key)
            twice("join part", key);
    if (!contributor)
        twice("join part", key);
    joins_.emplace_back(std::move(key), std::move(contributor));
}

void OpRegistry::on_event(std::string name, EventHandler handler) {
    if (!handler || !events_.emplace(name, std::move(handler)).second)
        twice("event", name);
}

const EventHandler* OpRegistry::event_handler(std::string_view name) const {
    const auto found = events_.find(name);
    return found == events_.end() ? nullptr : &found->second;
}

void OpRegistry::on_catch_up(CatchUpHandler handler) {
    // Catch-up handlers have no name, so several may be registered.
    if (!handler)
        twice("catch-up", "handler");
    catch_ups_.push_back(std::move(handler));
}

void register_op_handlers(OpRegistry& registry, const Features& features) {
    sync::register_handlers(registry, features);
    wallet::register_handlers(registry, features);
}

} // namespace whiskly::server::realtime
