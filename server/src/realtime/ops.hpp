#pragma once

// Requests that clients push on their channel as operations ("op"
// {opId, type, data}, or a batch of them as "ops"), answered by the handler
// registered for the operation's type. Features (habit sync, wallet, rooms)
// add their types in register_op_handlers(); a type nobody registered is
// answered BAD_REQUEST.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace whiskly::server::realtime {

// Who asks: the channel has checked the socket's token and its topic.
struct OpContext {
    std::string_view user_id;
    std::string_view session_id;
    std::string_view op_id;
};

// An error reply's code (one of the API's error codes) and a message for logs
// and developers; clients act on the code.
struct OpError {
    std::string code;
    std::string message;
};

using OpResult = std::expected<nlohmann::json, OpError>;
// Runs on the socket's own thread, one request at a time per socket; it may
// throw, which answers INTERNAL.
using OpHandler = std::function<OpResult(const OpContext& context, const nlohmann::json& data)>;

class OpRegistry {
public:
    // Registering a type twice is a programming error: it stops the process.
    void add(std::string type, OpHandler handler);
    const OpHandler* find(std::string_view type) const;

private:
    std::map<std::string, OpHandler, std::less<>> handlers_;
};

// Every operation type the service answers. None yet: each feature that
// answers operations registers its types here.
void register_op_handlers(OpRegistry& registry);

} // namespace whiskly::server::realtime
