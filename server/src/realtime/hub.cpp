#include "realtime/hub.hpp"

#include <vector>

namespace whiskly::server::realtime {

uint64_t Hub::revocations() const {
    std::lock_guard lock(mutex_);
    return revocations_;
}

Hub::Attached Hub::attach(const Peer* key, std::weak_ptr<Peer> peer, std::string user_id,
                          std::string session_id, uint64_t seen) {
    std::lock_guard lock(mutex_);
    const bool revoked_since = revocations_ != seen;
    if (stopping_)
        return {Attach::Stopping, revoked_since};
    forget(key);
    int& count = per_user_[user_id];
    if (count >= max_per_user_) {
        if (count == 0)
            per_user_.erase(user_id);
        return {Attach::TooManySockets, revoked_since};
    }
    ++count;
    by_session_.emplace(session_id, key);
    peers_.emplace(key, Entry{std::move(peer), std::move(user_id), std::move(session_id)});
    return {Attach::Attached, revoked_since};
}

void Hub::detach(const Peer* key) {
    std::lock_guard lock(mutex_);
    forget(key);
}

void Hub::forget(const Peer* key) {
    const auto found = peers_.find(key);
    if (found == peers_.end())
        return;
    const auto& entry = found->second;
    if (auto count = per_user_.find(entry.user_id); count != per_user_.end() && --count->second <= 0)
        per_user_.erase(count);
    auto [first, last] = by_session_.equal_range(entry.session_id);
    for (auto it = first; it != last; ++it)
        if (it->second == key) {
            by_session_.erase(it);
            break;
        }
    peers_.erase(found);
}

void Hub::sessions_revoked(std::span<const std::string> session_ids, std::string_view reason) {
    std::vector<std::shared_ptr<Peer>> ended;
    {
        std::lock_guard lock(mutex_);
        ++revocations_;
        for (const auto& id : session_ids) {
            auto [first, last] = by_session_.equal_range(id);
            for (auto it = first; it != last; ++it)
                if (auto peer = peers_.at(it->second).peer.lock())
                    ended.push_back(std::move(peer));
        }
    }
    // Outside the lock: a peer may detach from within.
    for (const auto& peer : ended)
        peer->session_ended(std::string(reason));
}

void Hub::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
}

size_t Hub::joined(std::string_view user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = per_user_.find(std::string(user_id));
    return found == per_user_.end() ? 0 : static_cast<size_t>(found->second);
}

} // namespace whiskly::server::realtime
