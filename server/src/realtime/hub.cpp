/*
 * Keeps four maps in step under one mutex: the joined peers, a count per user, and indexes by user
 * and by session. Attaching and detaching change them together, while deliveries look peers up in
 * an index, collect strong references under the lock and call the peers after releasing it. A
 * revocation counter, compared when a peer attaches, exposes revocations that a join in progress
 * would otherwise miss.
 */
#include "realtime/hub.hpp"

#include <algorithm>
#include <vector>

namespace whiskly::server::realtime {

namespace {

// Several peers can share a key, so erasing by key alone would drop the user's or session's other
// sockets too.
void erase_one(std::unordered_multimap<std::string, const Peer*>& index, const std::string& key,
               const Peer* peer) {
    auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second == peer) {
            index.erase(it);
            return;
        }
}

} // namespace

uint64_t Hub::revocations() const {
    std::lock_guard lock(mutex_);
    return revocations_;
}

Hub::Attached Hub::attach(const Peer* key, std::weak_ptr<Peer> peer, std::string user_id,
                          std::string session_id, uint64_t seen) {
    std::lock_guard lock(mutex_);
    // Compared under the same lock that adds the peer, so no revocation falls between: an earlier
    // one has moved the counter (seen 4, now 5 gives true), a later one finds the peer in
    // by_session_.
    const bool revoked_since = revocations_ != seen;
    if (stopping_)
        return {Attach::Stopping, revoked_since};
    // Dropped before the cap is checked, so a peer that attaches again doesn't count against
    // itself. If the cap then refuses it, it stays detached.
    forget(key);
    int& count = per_user_[user_id];
    if (count >= max_per_user_) {
        // operator[] has just created this zero entry, which happens here only when the cap is
        // zero or less.
        if (count == 0)
            per_user_.erase(user_id);
        return {Attach::TooManySockets, revoked_since};
    }
    ++count;
    by_user_.emplace(user_id, key);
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
    // This refers into peers_, so the entry must be erased last: its strings are the keys for the
    // other three maps.
    const auto& entry = found->second;
    if (auto count = per_user_.find(entry.user_id); count != per_user_.end() && --count->second <= 0)
        per_user_.erase(count);
    erase_one(by_user_, entry.user_id, key);
    erase_one(by_session_, entry.session_id, key);
    peers_.erase(found);
}

void Hub::sessions_revoked(std::span<const std::string> session_ids, std::string_view reason) {
    std::vector<std::shared_ptr<Peer>> ended;
    {
        std::lock_guard lock(mutex_);
        // Moves even when no listed session has a socket here, since one may be about to attach.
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

void Hub::deliver(const Event& event) {
    if (event.name == session_terminated) {
        const auto reason = event.payload.is_object() ? event.payload.value("reason", "revoked")
                                                      : std::string("revoked");
        return sessions_revoked(event.sessions, reason);
    }
    std::vector<std::shared_ptr<Peer>> reached;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = by_user_.equal_range(event.user_id);
        for (auto it = first; it != last; ++it) {
            const Entry& entry = peers_.at(it->second);
            // An empty session list means all of the user's sockets; otherwise a socket joined
            // with a session outside the list is skipped.
            if (!event.sessions.empty() &&
                std::find(event.sessions.begin(), event.sessions.end(), entry.session_id) ==
                    event.sessions.end())
                continue;
            if (auto peer = entry.peer.lock())
                reached.push_back(std::move(peer));
        }
    }
    if (reached.empty())
        return;
    // One copy for every socket of the user.
    const auto shared = std::make_shared<const Event>(event);
    for (const auto& peer : reached)
        peer->event(shared);
}

void Hub::catch_up() {
    std::vector<std::shared_ptr<Peer>> all;
    {
        std::lock_guard lock(mutex_);
        // A join between its token check and its attach is not among the
        // peers yet: this makes it check again.
        ++revocations_;
        all.reserve(peers_.size());
        for (const auto& [_, entry] : peers_)
            if (auto peer = entry.peer.lock())
                all.push_back(std::move(peer));
    }
    for (const auto& peer : all)
        peer->catch_up();
}

void Hub::stop() {
    std::lock_guard lock(mutex_);
    // Peers already attached stay and still receive events; only later attaches are refused.
    stopping_ = true;
}

size_t Hub::joined(std::string_view user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = per_user_.find(std::string(user_id));
    return found == per_user_.end() ? 0 : static_cast<size_t>(found->second);
}

} // namespace whiskly::server::realtime
