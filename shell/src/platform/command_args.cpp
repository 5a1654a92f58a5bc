#include "platform/command_args.hpp"

namespace whiskly::platform {

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object())
        return nullptr;
    auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
}

std::string CommandArgs::missing(std::string_view key) const {
    return "command " + command_ + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid(std::string_view key, const nlohmann::json::exception& error) const {
    // The library prefixes its messages with its own error code; the reader
    // only needs the reason.
    std::string why = error.what();
    if (auto close = why.find("] "); why.starts_with("[json.exception") && close != std::string::npos)
        why.erase(0, close + 2);
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why;
}

} // namespace whiskly::platform
