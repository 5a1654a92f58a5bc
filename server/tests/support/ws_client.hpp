#pragma once

// A blocking WebSocket client for the tests that speaks the channel's frames
// as the app's client does: [join_ref, ref, topic, event, payload], refs
// counted up from 1. Every wait has a time limit, so a server that fails to
// answer fails the test instead of hanging it.

#include "support/http_client.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::testing {

using namespace std::chrono_literals;

// "/socket/websocket?token=TOKEN&vsn=VSN", as the app's client asks for it.
std::string socket_target(std::string_view token, std::string_view vsn = "2.0.0");

// What the server sent next.
struct WsEvent {
    enum class Kind { Frame, Closed, TimedOut, Failed } kind = Kind::Failed;
    nlohmann::json frame;   // Frame: the parsed text (discarded when not JSON)
    uint16_t close_code = 0; // Closed: the server's close code (0 when it sent none)
    std::string detail;      // Closed: the close reason; Failed: what went wrong
};

class WsClient {
public:
    // `headers` go with the upgrade request (a proxy's client address, say).
    WsClient(uint16_t port, const std::string& target, const Headers& headers = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    bool open() const { return open_; }
    // The handshake's HTTP status: 101 when upgraded, the refusal's when
    // declined, 0 when there was no answer.
    unsigned status() const { return status_; }
    const std::string& failure() const { return failure_; }

    bool send_text(std::string_view text);
    bool send_binary(std::string_view bytes);

    // Sends a frame with the next ref and returns that ref.
    std::string send(const nlohmann::json& join_ref, std::string_view topic, std::string_view event,
                     const nlohmann::json& payload = nlohmann::json::object());
    // The next frame or close, whether or not a reply was waited for.
    WsEvent next(std::chrono::milliseconds timeout = 20s);
    // The reply [.., ref, .., "phx_reply", {status, response}] to `ref`, as
    // its payload; other frames that come first are kept for next(). A
    // discarded value when the socket closed or nothing came in time.
    nlohmann::json reply_to(const std::string& ref, std::chrono::milliseconds timeout = 20s);

    // Joins `topic` and returns the join's reply payload; the join ref is
    // kept for push() and leave().
    nlohmann::json join(std::string_view topic, const nlohmann::json& payload = nlohmann::json::object());
    nlohmann::json push(std::string_view topic, std::string_view event, const nlohmann::json& payload);
    nlohmann::json heartbeat();
    std::string join_ref(std::string_view topic) const;

    // Reads until the server closes; frames on the way are dropped.
    WsEvent closed(std::chrono::milliseconds timeout = 20s);

private:
    WsEvent read(std::chrono::milliseconds timeout);
    bool write(std::string_view bytes, bool text);
    // Runs the pending operation for at most the step deadline; false (with
    // the failure) when it didn't finish.
    bool run_step(const char* step);

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<nlohmann::json> backlog_;
    std::map<std::string, std::string, std::less<>> join_refs_;
    int next_ref_ = 0;
    bool open_ = false;
    unsigned status_ = 0;
    std::string failure_;
};

} // namespace whiskly::server::testing
