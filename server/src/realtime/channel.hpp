#pragma once

// The channel rules for one client socket, without the network: heartbeats,
// joining and leaving "user:{userId}", pushes and their replies, the rate
// budget, and the end of a revoked session. The network layer feeds in each
// text frame and writes out what comes back; everything here runs on the
// socket's own thread, one frame at a time.
//
// Refusals and errors use the shapes the client reads: a refused join
// answers {status: "error", response: {reason}} with "unauthorized",
// "unavailable" or "too_many_sockets"; a failed push answers
// {status: "error", response: {code, message}}.
//
// A frame that breaks the protocol (not a frame at all, or a channel frame
// without its refs) closes the socket with 1008: a client that sends it is
// broken or hostile, and an answer could not be matched to a request anyway.

#include "realtime/frame.hpp"
#include "realtime/hub.hpp"
#include "realtime/ops.hpp"
#include "support/clock.hpp"
#include "support/rate_limit.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::realtime {

using namespace std::chrono_literals;

struct Options {
    // Units per socket within the sliding window. More lenient than the
    // client's own budget (18 and 55), so a well-behaved client never meets
    // the limit; a push or a join costs one unit, an "ops" batch one per 5
    // operations.
    int main_budget = 40;
    int signal_budget = 120; // "op" pushes of type "room.signal"
    int64_t window_ms = 10'000;
    int max_sockets_per_user = 20; // joined sockets, across the user's sessions
    size_t max_frame_bytes = 64 * 1024;
    // A socket that sends nothing (not even a heartbeat) this long is closed.
    std::chrono::milliseconds idle_timeout = 60s;
    // And so is one that joins no topic within this (of opening, or of
    // leaving its topic): a client joins at once, and a socket that never
    // does only holds a descriptor.
    std::chrono::milliseconds join_timeout = 30s;
    // Sockets without a topic that one client address may hold; an upgrade
    // beyond them is refused 429. The address is the one the rate limits
    // count by.
    size_t max_unjoined_per_address = 100;
};

// WebSocket close codes the channel uses.
enum class CloseCode : uint16_t {
    Normal = 1000,
    GoingAway = 1001,
    Unsupported = 1003, // a binary frame
    Policy = 1008,      // a malformed frame, or no heartbeat
    TooBig = 1009,
};

struct Identity {
    std::string user_id;
    std::string session_id;
};

enum class Refusal { Unauthorized, Unavailable };

// Why a token was refused; for a session that ended, the reason its
// sockets are told ("logout", "revoked", "replaced", "expired").
struct Denial {
    Denial(Refusal refusal, std::string reason = {}) : refusal(refusal), reason(std::move(reason)) {}
    Refusal refusal;
    std::string reason;
    bool operator==(Refusal other) const { return refusal == other; }
};

// Checks a socket's token as the HTTP API checks a bearer token.
using Authenticator = std::function<std::expected<Identity, Denial>(std::string_view token)>;
Authenticator authenticator_of(api::Api& api);

// What every socket of a server shares.
struct Services {
    Authenticator authenticate;
    Hub& hub;
    const OpRegistry& ops;
    Clock clock;
    Options options;
};

struct Close {
    CloseCode code;
    std::string reason;
};

// Frames to send, in order, then possibly a close.
struct Output {
    std::vector<std::string> frames;
    std::optional<Close> close;
    // The frames answer a push ("op" or "ops"): the server keeps the time
    // from reading it to writing the answer.
    bool answers_push = false;
};

class Channel {
public:
    // `token` is the socket's "token" parameter; `self` is what the hub
    // tells when the socket's session ends.
    Channel(const Services& services, std::string token, const Peer* key, std::weak_ptr<Peer> self);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Output receive(std::string_view text);
    // The hub said the joined session was revoked: "session_terminated" on
    // the joined topic, then a close.
    Output session_ended(std::string_view reason);
    // An event of the bus for the joined topic.
    Output event(const Event& event);
    // Events may have been missed: the joined session is checked again, and
    // ends the socket as a revocation would when it has ended.
    Output catch_up();
    bool joined() const { return joined_.has_value(); }

private:
    struct Joined {
        std::string topic;
        std::string join_ref;
        Identity identity;
    };

    Output join(const Frame& frame);
    Output leave(const Frame& frame);
    Output push(const Frame& frame);
    Output answer_push(const Frame& frame);
    nlohmann::json run_op(const nlohmann::json& op, bool& ok);
    nlohmann::json run_batch(const nlohmann::json& ops, bool& ok);
    OpContext context(std::string_view op_id = {});
    Output sends(const Sends& events);
    std::expected<Identity, Denial> authenticate();
    void detach();

    const Services& services_;
    std::string token_;
    const Peer* key_;
    std::weak_ptr<Peer> self_;
    std::optional<Joined> joined_;
    SocketState socket_;
    SlidingWindow main_lane_;
    SlidingWindow signal_lane_;
    bool closing_ = false;
};

} // namespace whiskly::server::realtime
