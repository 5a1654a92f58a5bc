#pragma once

// The realtime channel's WebSocket endpoint, "/socket/websocket": the
// upgrade checks, and each socket's reading, writing, idle time-out and
// close, around the channel rules of realtime::Channel.
//
// A socket is accepted whatever its token says: the token is checked when
// the socket joins, and a bad one is refused "unauthorized". The client
// then stops and checks its session, where a refused upgrade would only
// make it reconnect again and again.
//
// Frame rules: text frames only (a binary frame closes with 1003), at most
// `max_frame_bytes` (a larger one closes with 1009), valid UTF-8 (else
// 1007); a text that is no frame closes with 1008, and so does a socket
// silent for `idle_timeout`, or one that has not joined a topic within
// `join_timeout` of opening (or of leaving its topic), heartbeats or not.
//
// Sockets that have not joined are what a client can open without an
// account, so each client address may hold only `max_unjoined_per_address`
// of them; beyond that an upgrade is refused 429, and other clients are
// still served.

#include "api/reply.hpp"
#include "realtime/channel.hpp"
#include "support/histogram.hpp"
#include "support/log.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace whiskly::server::net {

class WebSocketSession;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The error reply of an HTTP request to "/socket…" that gets no socket;
// nothing when `request` (whose path without the query is `path`) may
// become a socket.
std::optional<api::Reply> upgrade_refusal(const UpgradeRequest& request, std::string_view path);

// The percent-decoded value of the query parameter `name` in `target`.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

class WebSockets;

// A socket counted among its address's unjoined ones, until it is dropped.
class Unjoined {
public:
    Unjoined(WebSockets& owner, std::string address)
        : owner_(&owner), address_(std::move(address)) {}
    Unjoined(Unjoined&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}
    Unjoined(const Unjoined&) = delete;
    Unjoined& operator=(const Unjoined&) = delete;
    Unjoined& operator=(Unjoined&&) = delete;
    ~Unjoined();
    const std::string& address() const { return address_; }

private:
    WebSockets* owner_;
    std::string address_;
};

// Every open socket of a server, so that stopping can close them all.
class WebSockets {
public:
    WebSockets(const realtime::Services& services, log::Sink log)
        : services_(services), log_(std::move(log)) {}

    // Counts a socket about to open for `address` (the client as the rate
    // limits name it) among its unjoined ones; nothing when the address
    // holds as many as it may.
    std::optional<Unjoined> admit(std::string address);

    // Takes over the connection of an upgrade request that upgrade_refusal()
    // and admit() let through: answers the handshake, then runs the channel.
    // `slot` is the connection's place among the server's open ones, held
    // until the socket ends.
    void upgrade(boost::beast::tcp_stream stream, UpgradeRequest request, Unjoined unjoined,
                 std::shared_ptr<void> slot);

    // Unjoined sockets of `address` now.
    size_t unjoined(std::string_view address) const;

    // How long pushes took from being read to their answer being written.
    const Histogram& push_times() const { return push_times_; }

    // Closes every socket with 1001 ("going away") and accepts no more.
    void close_all();
    // Waits until every socket has ended, or `deadline`; true when none is left.
    bool wait_closed(std::chrono::steady_clock::time_point deadline);

private:
    friend class WebSocketSession;
    friend class Unjoined;
    bool add(WebSocketSession* session, std::weak_ptr<WebSocketSession> weak);
    void remove(WebSocketSession* session);
    // Counts one more unjoined socket of `address`, whatever the cap: one
    // that left its topic is unjoined again.
    Unjoined count_unjoined(std::string address);
    void release(const std::string& address);
    void log(std::string_view line) const {
        if (log_)
            log_(line);
    }

    const realtime::Services& services_;
    log::Sink log_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::unordered_map<WebSocketSession*, std::weak_ptr<WebSocketSession>> sessions_;
    std::unordered_map<std::string, size_t> unjoined_; // by address
    Histogram push_times_;
    bool stopping_ = false;
};

} // namespace whiskly::server::net
