#pragma once

// The service reads the time only through a Clock, so tests can move time
// forward (session idle expiry, pairing expiry) without waiting.

#include <chrono>
#include <cstdint>
#include <functional>

namespace whiskly::server {

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;

inline int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline Clock system_clock() { return system_now_ms; }

} // namespace whiskly::server
