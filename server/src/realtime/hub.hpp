#pragma once

// Which sockets have joined this node, by user and by session: the per-user
// cap on joined sockets, and what the bus delivers to them (events for a
// user's sockets, sessions that ended, and the word to catch up after the
// node may have missed events).

#include "realtime/bus.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace whiskly::server::realtime {

// A joined socket as the hub sees it; the network layer implements it. Each
// call may come from any thread, so implementations hand it to the socket's
// own thread, keeping the order of the calls.
class Peer {
public:
    virtual ~Peer() = default;
    // The session the socket joined with has ended.
    virtual void session_ended(std::string reason) = 0;
    // An event for the socket's user, sent on its joined topic.
    virtual void event(std::shared_ptr<const Event> event) = 0;
    // Events may have been missed: the socket checks again what they would
    // have told it.
    virtual void catch_up() = 0;
};

enum class Attach { Attached, TooManySockets, Stopping };

class Hub final : public Subscriber {
public:
    explicit Hub(int max_sockets_per_user) : max_per_user_(max_sockets_per_user) {}

    // Moves on with every revocation. A join reads it before checking its
    // token; if it moved by the time the socket is attached, a revocation may
    // have slipped in between, and the token must be checked again.
    uint64_t revocations() const;

    struct Attached {
        Attach outcome;
        bool revoked_since; // revocations() differs from `seen`
    };
    // Counts `peer` as joined for `user_id` with `session_id`; a peer
    // attached already is moved over. Refused when the user is at the cap or
    // the hub is stopping.
    Attached attach(const Peer* key, std::weak_ptr<Peer> peer, std::string user_id,
                    std::string session_id, uint64_t seen);
    void detach(const Peer* key);

    // Tells each socket of these sessions; they end themselves.
    void sessions_revoked(std::span<const std::string> session_ids, std::string_view reason);

    // From the bus: a "session_terminated" event ends its sessions' sockets;
    // any other goes to the user's sockets (those of its sessions, when it
    // names them).
    void deliver(const Event& event) override;
    void catch_up() override;

    // No more joins (the server is stopping).
    void stop();

    size_t joined(std::string_view user_id) const;

private:
    struct Entry {
        std::weak_ptr<Peer> peer;
        std::string user_id;
        std::string session_id;
    };
    void forget(const Peer* key); // with the lock held

    mutable std::mutex mutex_;
    int max_per_user_;
    uint64_t revocations_ = 0;
    bool stopping_ = false;
    std::unordered_map<const Peer*, Entry> peers_;
    std::unordered_map<std::string, int> per_user_;
    std::unordered_multimap<std::string, const Peer*> by_user_;
    std::unordered_multimap<std::string, const Peer*> by_session_;
};

} // namespace whiskly::server::realtime
