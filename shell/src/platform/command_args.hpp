#pragma once

// Typed reading of a command's argument object. Every command reads its keys
// through this, so that a missing key and a value of the wrong shape are
// answered with the same messages everywhere.

#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace whiskly::platform {

class CommandArgs {
public:
    CommandArgs(std::string command, const nlohmann::json& args)
        : command_(std::move(command)), args_(args) {}

    const std::string& command() const { return command_; }

    // The value at `key` converted to T. Absent: "command X missing required
    // key K"; another shape: "invalid args `K` for command `X`: " + why.
    template <typename T> Result<T> get(std::string_view key) const {
        const nlohmann::json* value = find(key);
        if (!value)
            return std::unexpected(missing(key));
        try {
            return value->get<T>();
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected(invalid(key, error));
        }
    }

    // Like `get`, but a JSON null is accepted and gives nothing.
    template <typename T> Result<std::optional<T>> get_nullable(std::string_view key) const {
        const nlohmann::json* value = find(key);
        if (!value)
            return std::unexpected(missing(key));
        if (value->is_null())
            return std::optional<T>{};
        auto typed = get<T>(key);
        if (!typed)
            return std::unexpected(typed.error());
        return std::optional<T>(std::move(*typed));
    }

    // Any JSON value, null included.
    Result<nlohmann::json> get_json(std::string_view key) const {
        const nlohmann::json* value = find(key);
        if (!value)
            return std::unexpected(missing(key));
        return *value;
    }

private:
    const nlohmann::json* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, const nlohmann::json::exception& error) const;

    std::string command_;
    const nlohmann::json& args_;
};

} // namespace whiskly::platform
