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
// silent for `idle_timeout`.

#include "api/reply.hpp"
#include "realtime/channel.hpp"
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

namespace whiskly::server::net {

class WebSocketSession;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The error reply of an HTTP request to "/socket…" that gets no socket;
// nothing when `request` (whose path without the query is `path`) may
// become a socket.
std::optional<api::Reply> upgrade_refusal(const UpgradeRequest& request, std::string_view path);

// The percent-decoded value of the query parameter `name` in `target`.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// Every open socket of a server, so that stopping can close them all.
class WebSockets {
public:
    WebSockets(const realtime::Services& services, log::Sink log)
        : services_(services), log_(std::move(log)) {}

    // Takes over the connection of an upgrade request that upgrade_refusal()
    // let through: answers the handshake, then runs the channel.
    void upgrade(boost::beast::tcp_stream stream, UpgradeRequest request);

    // Closes every socket with 1001 ("going away") and accepts no more.
    void close_all();
    // Waits until every socket has ended, or `deadline`; true when none is left.
    bool wait_closed(std::chrono::steady_clock::time_point deadline);

private:
    friend class WebSocketSession;
    bool add(WebSocketSession* session, std::weak_ptr<WebSocketSession> weak);
    void remove(WebSocketSession* session);
    void log(std::string_view line) const {
        if (log_)
            log_(line);
    }

    const realtime::Services& services_;
    log::Sink log_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::unordered_map<WebSocketSession*, std::weak_ptr<WebSocketSession>> sessions_;
    bool stopping_ = false;
};

} // namespace whiskly::server::net
