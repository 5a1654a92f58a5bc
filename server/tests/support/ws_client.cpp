/*
 * Turns Beast's asynchronous WebSocket operations into blocking calls with a time limit, and
 * matches replies to requests on top of them. Each call starts one operation and runs the client's
 * own io_context on the calling thread until it completes or time is up, so nothing progresses
 * between calls. send() numbers the frames, reply_to() reads up to the matching reply and parks
 * other frames in backlog_, and next() hands out parked frames before reading new ones. A read
 * that times out, fails or meets a close ends the client for further reads and writes.
 */
#include "support/ws_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>

namespace whiskly::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using nlohmann::json;

// Both values go in as they are, without percent-encoding, so they must already be fit for a query
// string.
std::string socket_target(std::string_view token, std::string_view vsn) {
    return "/socket/websocket?token=" + std::string(token) + "&vsn=" + std::string(vsn);
}

namespace {

// How long connecting, the handshake and each write may take.
constexpr auto step_deadline = 20s;

} // namespace

bool WsClient::run_step(const char* step) {
    // An io_context that ran out of work stays stopped, and run_for() would return at once without
    // this.
    io_.restart();
    io_.run_for(step_deadline);
    // Stopped means no work is left, so the operation's handler has run; its outcome, good or bad,
    // is in the caller's variable.
    if (io_.stopped())
        return true;
    // Still pending: the operation can't be left with references to this frame.
    beast::get_lowest_layer(ws_).cancel();
    // Cancelling only makes the operation finish with an error. Its handler still has to run here,
    // while the caller's locals it writes to exist.
    io_.restart();
    io_.run();
    failure_ = std::string(step) + ": timed out";
    return false;
}

WsClient::WsClient(uint16_t port, const std::string& target, const Headers& headers) : ws_(io_) {
    error_code ec;
    beast::get_lowest_layer(ws_).async_connect({asio::ip::make_address("127.0.0.1"), port},
                                               [&ec](error_code e) { ec = e; });
    if (!run_step("connect"))
        return;
    if (ec) {
        failure_ = "connect: " + ec.message();
        return;
    }
    // Must be set before the handshake, which calls it while building the upgrade request.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers)
            request.set(name, value);
    }));
    // Asynchronous, which keeps the answer of a declined handshake too.
    websocket::response_type response;
    ws_.async_handshake(response, "127.0.0.1:" + std::to_string(port), target,
                        [&ec](error_code e) { ec = e; });
    if (!run_step("handshake"))
        return;
    // Taken before the error check, because a declined handshake reports an error and still has an
    // HTTP status.
    status_ = response.result_int();
    if (ec) {
        failure_ = "handshake: " + ec.message();
        return;
    }
    open_ = true;
}

WsClient::~WsClient() {
    error_code ignored;
    // Drops the TCP connection without a WebSocket close handshake, so the destructor never waits
    // for the server.
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

bool WsClient::write(std::string_view bytes, bool text) {
    if (!open_)
        return false;
    std::optional<error_code> result;
    // The text or binary mode sticks to the stream, so it is set anew for each message.
    ws_.text(text);
    // The buffer only points at the caller's bytes, which is enough because run_step() doesn't
    // return before the write has ended.
    ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                    [&result](error_code ec, size_t) { result = ec; });
    return run_step("write") && result && !*result;
}

bool WsClient::send_text(std::string_view text) { return write(text, true); }

bool WsClient::send_binary(std::string_view bytes) { return write(bytes, false); }

std::string WsClient::send(const json& join_ref, std::string_view topic, std::string_view event,
                           const json& payload) {
    // The first frame gets ref "1". The ref is returned even when the write fails; waiting for its
    // reply then gives a discarded value.
    const std::string ref = std::to_string(++next_ref_);
    send_text(json::array({join_ref, ref, topic, event, payload}).dump());
    return ref;
}

WsEvent WsClient::read(std::chrono::milliseconds timeout) {
    WsEvent event;
    if (!open_) {
        event.detail = "the socket is not open";
        return event;
    }
    std::optional<error_code> result;
    ws_.async_read(buffer_, [&result](error_code ec, size_t) { result = ec; });
    io_.restart();
    io_.run_for(timeout);
    if (!result) {
        // The read cannot be left pending with references to this frame.
        beast::get_lowest_layer(ws_).cancel();
        io_.restart();
        io_.run();
        // A timeout ends the client, so a short wait can't be used to check for silence and then
        // carry on; a heartbeat can.
        open_ = false;
        event.kind = WsEvent::Kind::TimedOut;
        return event;
    }
    // A close frame that came counts even when the connection went down
    // before this side could answer it.
    if (*result == websocket::error::closed || (*result && ws_.reason().code != 0)) {
        open_ = false;
        event.kind = WsEvent::Kind::Closed;
        event.close_code = ws_.reason().code;
        event.detail = std::string(ws_.reason().reason.c_str());
        return event;
    }
    if (*result) {
        open_ = false;
        // The kind stays Failed, the default of WsEvent.
        event.detail = result->message();
        return event;
    }
    event.kind = WsEvent::Kind::Frame;
    // The last argument turns exceptions off: text that isn't JSON becomes a discarded value.
    event.frame = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
    // Reads append to the buffer, so without this the next message would be parsed together with
    // this one.
    buffer_.consume(buffer_.size());
    return event;
}

WsEvent WsClient::next(std::chrono::milliseconds timeout) {
    // Parked frames come out in the order they arrived, even after the socket has closed.
    if (!backlog_.empty()) {
        WsEvent event;
        event.kind = WsEvent::Kind::Frame;
        event.frame = std::move(backlog_.front());
        backlog_.pop_front();
        return event;
    }
    return read(timeout);
}

json WsClient::reply_to(const std::string& ref, std::chrono::milliseconds timeout) {
    // One deadline covers all the reads: if other frames take 3 of 20 seconds, the next read gets
    // 17.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return json::value_t::discarded;
        // Calls read() and not next(), which would hand back the frames parked below again and
        // again.
        WsEvent event = read(left);
        if (event.kind != WsEvent::Kind::Frame)
            return json::value_t::discarded;
        const json& frame = event.frame;
        // The shape is checked before the fields are indexed, and the ref must be a JSON string to
        // match.
        if (frame.is_array() && frame.size() == 5 && frame[1] == ref && frame[3] == "phx_reply")
            return frame[4];
        backlog_.push_back(std::move(event.frame));
    }
}

json WsClient::join(std::string_view topic, const json& payload) {
    // A join's ref is its join ref, as the app's client sends it.
    const std::string ref = std::to_string(next_ref_ + 1);
    // Stored before the reply is known, so it stays after a refused join; joining the topic again
    // replaces it.
    join_refs_[std::string(topic)] = ref;
    send(ref, topic, "phx_join", payload);
    return reply_to(ref);
}

json WsClient::push(std::string_view topic, std::string_view event, const json& payload) {
    return reply_to(send(join_ref(topic), topic, event, payload));
}

json WsClient::heartbeat() { return reply_to(send(nullptr, "phoenix", "heartbeat")); }

std::string WsClient::join_ref(std::string_view topic) const {
    const auto found = join_refs_.find(topic);
    // Refs start at 1, so "0" belongs to no join, and a test can still push to a topic it never
    // joined.
    return found == join_refs_.end() ? std::string("0") : found->second;
}

WsEvent WsClient::closed(std::chrono::milliseconds timeout) {
    backlog_.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // At least 1 ms, so a deadline that has just passed still ends in an event from read(),
        // not a negative wait. After the close was reported once, further calls return Failed.
        WsEvent event = read(std::max(left, 1ms));
        if (event.kind != WsEvent::Kind::Frame)
            return event;
    }
}

} // namespace whiskly::server::testing
