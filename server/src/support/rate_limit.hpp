#pragma once

// Sliding-window budgets: at most `budget` units within any `window_ms`.
// Both the HTTP endpoints (per client address or per session) and the
// realtime channel (per socket and lane) count with this one window, so the
// two answer "RATE_LIMITED" by the same rule.
//
// Times come from the caller (the server's Clock), which lets tests move them
// by hand. A refused request spends nothing: a client that backs off gets
// its budget back once its old units have left the window.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace whiskly::server {

class SlidingWindow {
public:
    // A budget that never runs out, and keeps nothing.
    static constexpr int unlimited = -1;

    SlidingWindow(int budget, int64_t window_ms) : budget_(budget), window_ms_(window_ms) {}

    // Spends `units` at `now` when they fit in the window; false otherwise.
    // An unlimited window takes any non-negative number.
    bool take(int64_t now, int units = 1);

    // No unit is left in the window at `now`.
    bool empty_at(int64_t now);

private:
    void forget_before(int64_t now);

    int budget_;
    int64_t window_ms_;
    std::deque<std::pair<int64_t, int>> spent_; // (time, units), oldest first
    int64_t total_ = 0;
};

// One window per key (a client address, a session id). Safe to call from any
// thread. Keys whose windows have emptied are forgotten now and then, so the
// map stays as small as the set of keys active within one window.
class RateLimiter {
public:
    RateLimiter(int budget, int64_t window_ms) : budget_(budget), window_ms_(window_ms) {}

    bool take(std::string_view key, int64_t now, int units = 1);

private:
    void forget_idle(int64_t now);

    std::mutex mutex_;
    int budget_;
    int64_t window_ms_;
    std::unordered_map<std::string, SlidingWindow> windows_;
    size_t sweep_at_ = 1024; // the map size that triggers the next sweep
};

} // namespace whiskly::server
