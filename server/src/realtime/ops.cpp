#include "realtime/ops.hpp"

#include <cstdlib>
#include <iostream>

namespace whiskly::server::realtime {

void OpRegistry::add(std::string type, OpHandler handler) {
    if (!handler || !handlers_.emplace(type, std::move(handler)).second) {
        std::cerr << "op type \"" << type << "\" registered twice or without a handler\n";
        std::abort();
    }
}

const OpHandler* OpRegistry::find(std::string_view type) const {
    const auto found = handlers_.find(type);
    return found == handlers_.end() ? nullptr : &found->second;
}

void register_op_handlers(OpRegistry&) {}

} // namespace whiskly::server::realtime
