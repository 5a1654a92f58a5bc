#include "support/rate_limit.hpp"

#include <algorithm>
#include <iterator>

namespace whiskly::server {

void SlidingWindow::forget_before(int64_t now) {
    while (!spent_.empty() && spent_.front().first <= now - window_ms_) {
        total_ -= spent_.front().second;
        spent_.pop_front();
    }
}

bool SlidingWindow::take(int64_t now, int units) {
    if (budget_ == unlimited)
        return units >= 0;
    forget_before(now);
    if (units < 0 || total_ + units > budget_)
        return false;
    if (units == 0)
        return true;
    // A clock that steps back must not make units outlive their window.
    if (!spent_.empty())
        now = std::max(now, spent_.back().first);
    if (!spent_.empty() && spent_.back().first == now)
        spent_.back().second += units;
    else
        spent_.emplace_back(now, units);
    total_ += units;
    return true;
}

bool SlidingWindow::empty_at(int64_t now) {
    forget_before(now);
    return spent_.empty();
}

bool RateLimiter::take(std::string_view key, int64_t now, int units) {
    if (budget_ == SlidingWindow::unlimited)
        return units >= 0;
    std::lock_guard lock(mutex_);
    auto found = windows_.find(std::string(key));
    if (found == windows_.end()) {
        if (windows_.size() >= sweep_at_)
            forget_idle(now);
        found = windows_.emplace(std::string(key), SlidingWindow(budget_, window_ms_)).first;
    }
    return found->second.take(now, units);
}

void RateLimiter::forget_idle(int64_t now) {
    for (auto it = windows_.begin(); it != windows_.end();)
        it = it->second.empty_at(now) ? windows_.erase(it) : std::next(it);
    // Sweeping again only once the map has doubled keeps the cost per call
    // constant on average, however many keys stay active.
    sweep_at_ = std::max<size_t>(1024, windows_.size() * 2);
}

} // namespace whiskly::server
