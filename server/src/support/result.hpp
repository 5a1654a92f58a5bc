#pragma once

// Every fallible call of the service returns its value or the message that
// explains the failure; exceptions never leave a module.

#include <expected>
#include <string>

namespace whiskly::server {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> failure(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace whiskly::server
