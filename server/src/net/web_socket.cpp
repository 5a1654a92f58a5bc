/*
 * Carries the realtime channel over WebSocket connections, from checking the upgrade request to
 * the last close. WebSockets::upgrade registers a session and starts it; the session hands each
 * text frame to its Channel and queues the frames that come back, writing them one at a time. A
 * session's own state is touched on its stream's executor, while the registry, the per-address
 * counts of unjoined sockets and the stopping flag are shared under the WebSockets mutex. To stop,
 * close_all comes first and wait_closed after it.
 */
#include "net/web_socket.hpp"

#include "net/request_head.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <deque>
#include <vector>

namespace whiskly::server::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// The only serializer the channel speaks.
constexpr std::string_view serializer_version = "2.0.0";
// Opening and closing handshakes must finish within this.
constexpr auto handshake_timeout = 10s;
// A client that hasn't answered the server's close frame within this loses
// its connection, so a stop or a policy close never waits on it longer.
constexpr auto close_timeout = 2s;
// Answers a client leaves unread beyond this end its socket: it is not
// reading, and the server must not hold its replies without bound.
constexpr size_t max_queued_bytes = 1024 * 1024;

} // namespace

// The first matching name wins. A name without "=" gives an empty string, an absent one gives
// nothing. Splitting comes before decoding, so "%26" inside a value doesn't end it:
// "?vsn=2.0.0&token=a%26b" gives "a&b" for "token".
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (percent_decoded(pair.substr(0, equals), true) == name)
            return equals == std::string_view::npos ? std::string()
                                                    : percent_decoded(pair.substr(equals + 1), true);
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

std::optional<api::Reply> upgrade_refusal(const UpgradeRequest& request, std::string_view path) {
    if (path != "/socket/websocket")
        return api::error_reply("NOT_FOUND", "There is no such endpoint.");
    if (!websocket::is_upgrade(request))
        return api::error_reply("BAD_REQUEST", "This address takes WebSocket connections only.");
    // An absent vsn compares unequal too, so leaving it out is refused like a wrong version.
    if (query_value(request.target(), "vsn") != serializer_version)
        return api::error_reply(
            "BAD_REQUEST", "The realtime channel speaks serializer version 2.0.0 only (vsn=2.0.0).");
    return std::nullopt;
}

// One client's connection. Pending handlers hold the shared_ptr that keeps it alive, and the
// registry holds only a weak one, so the session is destroyed once its last handler is gone. Calls
// that come from outside post to the executor before touching any state.
class WebSocketSession : public realtime::Peer,
                         public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(beast::tcp_stream stream, WebSockets& owner, Unjoined unjoined,
                     std::shared_ptr<void> slot)
        : ws_(std::move(stream)), owner_(owner), idle_timer_(ws_.get_executor()),
          address_(unjoined.address()), unjoined_(std::move(unjoined)), slot_(std::move(slot)) {}

    // Leaving the registry happens here, not in end(), so wait_closed waits until the object
    // itself is going, with no handler left that could use it.
    ~WebSocketSession() override { owner_.remove(this); }

    // Needs a session already owned by a shared_ptr. The token is taken out here because on_accept
    // clears the request; a missing one reaches the channel as an empty string.
    void start(UpgradeRequest request) {
        request_ = std::move(request);
        token_ = query_value(request_.target(), "token").value_or("");
        asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->accept(); });
    }

    // Dropped when there is no channel: before the handshake is done or after end(). The channel
    // may have lost its topic by this, so note_joined follows and can start the join time-out
    // again.
    void session_ended(std::string reason) override {
        asio::post(ws_.get_executor(), [self = shared_from_this(), reason = std::move(reason)] {
            if (self->channel_) {
                self->deliver(self->channel_->session_ended(reason));
                self->note_joined();
            }
        });
    }

    // The event is shared and const, so posting it copies a pointer rather than the event.
    void event(std::shared_ptr<const realtime::Event> event) override {
        asio::post(ws_.get_executor(), [self = shared_from_this(), event = std::move(event)] {
            if (self->channel_)
                self->deliver(self->channel_->event(*event));
        });
    }

    void catch_up() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->channel_) {
                self->deliver(self->channel_->catch_up());
                self->note_joined();
            }
        });
    }

    void going_away() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->channel_)
                self->request_close({realtime::CloseCode::GoingAway, "server stopping"});
            // One still in its handshake closes when the handshake ends.
        });
    }

private:
    const realtime::Options& options() const { return owner_.services_.options; }

    void accept() {
        const auto started = std::chrono::steady_clock::now();
        beast::get_lowest_layer(ws_).expires_never(); // the stream has its own time limits now
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = handshake_timeout;
        timeouts.idle_timeout = websocket::stream_base::none(); // the channel's own rule, below
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "whiskly-server");
        }));
        // A longer message makes the read fail, and on_read then ends the session.
        ws_.read_message_max(options().max_frame_bytes);
        ws_.async_accept(request_, [self = shared_from_this(), started](error_code ec) {
            self->on_accept(ec, started);
        });
    }

    void on_accept(error_code ec, std::chrono::steady_clock::time_point started) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        owner_.log("[http] GET /socket/websocket " + std::string(ec ? "-" : "101") + " " +
                   std::to_string(ms) + "ms");
        request_ = {};
        if (ec)
            return end();
        // From here on posted events are delivered instead of dropped. The channel gets a weak
        // pointer to the session that owns it; a shared one would be a cycle and keep both alive
        // for ever.
        channel_ = std::make_unique<realtime::Channel>(owner_.services_, std::move(token_), this,
                                                       weak_from_this());
        last_heard_ = unjoined_since_ = std::chrono::steady_clock::now();
        watch_idle();
        read();
        // close_all may have run during the handshake, when going_away found no channel and did
        // nothing; this check catches that case. If both end up asking for a close, request_close
        // ignores the second.
        std::lock_guard lock(owner_.mutex_);
        if (owner_.stopping_)
            asio::post(ws_.get_executor(), [self = shared_from_this()] {
                self->request_close({realtime::CloseCode::GoingAway, "server stopping"});
            });
    }

    // Called again only at the end of on_read, so there is one read at a time and buffer_ has one
    // user.
    void read() {
        ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
    }

    // A read may complete after end() has already dropped the channel, hence the check of ended_
    // before anything else.
    void on_read(error_code ec, size_t) {
        if (ec || ended_)
            return end(); // closed by the client, failed, or refused by the stream's own checks
        last_heard_ = std::chrono::steady_clock::now();
        if (closing_) {
            buffer_.consume(buffer_.size()); // nothing more is answered
        } else if (!ws_.got_text()) {
            buffer_.consume(buffer_.size());
            owner_.log("[socket] closing: a binary frame");
            request_close({realtime::CloseCode::Unsupported, "text frames only"});
        } else {
            const auto read_at = std::chrono::steady_clock::now();
            // Copied out first, because consume() gives the bytes back to the buffer.
            const std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            const auto out = channel_->receive(text);
            if (out.close && out.close->code == realtime::CloseCode::Policy)
                owner_.log("[socket] closing: " + out.close->reason);
            // Counted before the answer goes out: a write may reach the
            // client at once, and a client told it has joined may open its
            // next socket before this handler would otherwise get here.
            note_joined();
            deliver(out, out.answers_push ? std::optional(read_at) : std::nullopt);
        }
        // If deliver() has just ended the session, this read fails on the closed stream and
        // on_read goes no further.
        read(); // also during a close, which ends the read when the client answers it
    }

    // `read_at`: when the push that these frames answer was read; its time
    // is counted once the last of them is written.
    void deliver(const realtime::Output& out,
                 std::optional<std::chrono::steady_clock::time_point> read_at = std::nullopt) {
        // Only the last frame carries the time: of three frames, 0 and 1 get none and 2 gets
        // read_at. An answer without frames is not timed.
        for (size_t i = 0; i < out.frames.size(); ++i)
            enqueue(out.frames[i], i + 1 == out.frames.size() ? read_at : std::nullopt);
        if (out.close)
            request_close(*out.close);
    }

    // The total includes the frame now being written. With 1,000,000 bytes waiting, a frame of
    // 50,000 makes 1,050,000, above the limit of 1,048,576, and the session ends. No close frame
    // is tried, since it would have to wait behind the unread ones.
    void enqueue(std::string frame, std::optional<std::chrono::steady_clock::time_point> read_at) {
        if (closing_ || ended_)
            return;
        queued_bytes_ += frame.size();
        if (queued_bytes_ > max_queued_bytes) {
            owner_.log("[socket] closing: the client is not reading");
            return end();
        }
        queue_.push_back({std::move(frame), read_at});
        write_next();
    }

    // The first reason wins. Setting closing_ refuses new frames, but those already queued still
    // go out ahead of the close.
    void request_close(realtime::Close close) {
        if (closing_ || ended_)
            return;
        closing_ = true;
        close_ = std::move(close);
        // The idle watch is over; the timer now bounds the close instead.
        idle_timer_.expires_after(close_timeout);
        // Moving the expiry cancels the idle wait, whose handler then sees an error and returns.
        // The limit covers the remaining queued frames as well as the closing handshake.
        idle_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec)
                self->end();
        });
        write_next();
    }

    // One write at a time, in order; the close goes out after the last frame.
    void write_next() {
        if (writing_ || ended_)
            return;
        if (!queue_.empty()) {
            writing_ = true;
            ws_.text(true);
            // The frame must stay put until on_write pops it. Adding to the back of a deque
            // doesn't move its other elements, so enqueue may run meanwhile.
            ws_.async_write(asio::buffer(queue_.front().text),
                            beast::bind_front_handler(&WebSocketSession::on_write, shared_from_this()));
        } else if (close_) {
            // Never cleared after a close has begun, so no later write can start; the handler goes
            // straight to end().
            writing_ = true;
            const websocket::close_reason reason(static_cast<websocket::close_code>(close_->code),
                                                close_->reason);
            close_.reset();
            ws_.async_close(reason, [self = shared_from_this()](error_code) { self->end(); });
        }
    }

    void on_write(error_code ec, size_t) {
        writing_ = false;
        if (ec || ended_)
            return end();
        // Read before the pop, which destroys the entry.
        if (const auto read_at = queue_.front().read_at)
            owner_.push_times_.add(std::chrono::steady_clock::now() - *read_at);
        queued_bytes_ -= queue_.front().text.size();
        queue_.pop_front();
        write_next();
    }

    // A socket counts among its address's unjoined ones exactly while its
    // channel has no topic; one that leaves its topic has the join time-out
    // again.
    void note_joined() {
        // After end() the channel is gone and would look unjoined, and the address would be
        // counted again for a dead socket.
        if (ended_)
            return;
        const bool joined = channel_ && channel_->joined();
        if (joined && unjoined_) {
            // Destroying the Unjoined gives the place back through WebSockets::release.
            unjoined_.reset();
        } else if (!joined && !unjoined_ && !closing_) {
            // Not during a close: watch_idle would move the timer that bounds it.
            unjoined_.emplace(owner_.count_unjoined(address_));
            unjoined_since_ = std::chrono::steady_clock::now();
            watch_idle();
        }
    }

    // Wakes when the socket would have been silent for the idle time-out, or
    // unjoined for the join time-out, and closes it unless it has spoken (or
    // joined) since.
    void watch_idle() {
        // One timer serves both limits and isn't moved for each frame. Say the idle time-out is 60
        // s: a frame at 40 s leaves the timer at 60 s, where only 20 s of silence are found, so it
        // is set again for 100 s. A join works alike: the early wake-up finds unjoined_ empty and
        // waits for the idle limit.
        auto deadline = last_heard_ + options().idle_timeout;
        if (unjoined_)
            deadline = std::min(deadline, unjoined_since_ + options().join_timeout);
        idle_timer_.expires_at(deadline);
        idle_timer_.async_wait([self = shared_from_this()](error_code ec) {
            // An error means the timer was cancelled or moved. The flags cover a wake-up that was
            // already on its way when that happened.
            if (ec || self->ended_ || self->closing_)
                return;
            const auto now = std::chrono::steady_clock::now();
            if (self->unjoined_ && now - self->unjoined_since_ >= self->options().join_timeout) {
                self->owner_.log("[socket] closing: no join");
                return self->request_close({realtime::CloseCode::Policy, "no join"});
            }
            if (now - self->last_heard_ >= self->options().idle_timeout) {
                self->owner_.log("[socket] closing: no heartbeat");
                return self->request_close({realtime::CloseCode::Policy, "no heartbeat"});
            }
            self->watch_idle();
        });
    }

    // Reached from reads, writes, the timer and a failed handshake, so a repeat does nothing. It
    // doesn't destroy the session: closing the stream makes pending operations complete, and their
    // handlers let go of it. queue_ is left alone because a write in progress may still be using
    // its front.
    void end() {
        if (ended_)
            return;
        ended_ = true;
        idle_timer_.cancel();
        channel_.reset(); // leaves the hub
        unjoined_.reset();
        // The client may be gone already, so a failed shutdown changes nothing.
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    // Used up to the destructor, so the WebSockets must outlive its sessions.
    WebSockets& owner_;
    asio::steady_timer idle_timer_;
    UpgradeRequest request_;
    std::string token_;
    // Set only between a successful handshake and end().
    std::unique_ptr<realtime::Channel> channel_;
    beast::flat_buffer buffer_;
    struct Queued {
        std::string text;
        std::optional<std::chrono::steady_clock::time_point> read_at;
    };
    std::deque<Queued> queue_;
    // The sum of the text sizes in queue_, kept in step by enqueue and on_write.
    size_t queued_bytes_ = 0;
    // The close still to be sent; emptied as it goes out, while closing_ stays true.
    std::optional<realtime::Close> close_;
    std::chrono::steady_clock::time_point last_heard_;
    std::chrono::steady_clock::time_point unjoined_since_;
    // Declared before unjoined_, so the constructor reads the address before the Unjoined is moved
    // from.
    std::string address_;
    std::optional<Unjoined> unjoined_;
    std::shared_ptr<void> slot_; // the connection's place among the server's open ones
    bool writing_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

// Takes the WebSockets mutex through release(), so one that still has an owner must not be
// destroyed under that lock. admit and count_unjoined return theirs while holding it, so a
// moved-from one must have no owner.
Unjoined::~Unjoined() {
    if (owner_)
        owner_->release(address_);
}

// Looking up the address creates an entry of zero, which is removed again if the limit itself is
// zero. With a limit of 3, the third socket raises the count from 2 to 3 and the fourth gets
// nothing.
std::optional<Unjoined> WebSockets::admit(std::string address) {
    std::lock_guard lock(mutex_);
    size_t& count = unjoined_[address];
    if (count >= services_.options.max_unjoined_per_address) {
        if (count == 0)
            unjoined_.erase(address);
        return std::nullopt;
    }
    ++count;
    return Unjoined(*this, std::move(address));
}

// Applies no limit, unlike admit: the socket is already open and has only left its topic.
Unjoined WebSockets::count_unjoined(std::string address) {
    std::lock_guard lock(mutex_);
    ++unjoined_[address];
    return Unjoined(*this, std::move(address));
}

// Erasing at zero keeps the map to addresses that have unjoined sockets now.
void WebSockets::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (const auto found = unjoined_.find(address); found != unjoined_.end() && --found->second == 0)
        unjoined_.erase(found);
}

size_t WebSockets::unjoined(std::string_view address) const {
    std::lock_guard lock(mutex_);
    const auto found = unjoined_.find(std::string(address));
    return found == unjoined_.end() ? 0 : found->second;
}

// Registered before it starts, so close_all can find it even during the handshake.
void WebSockets::upgrade(beast::tcp_stream stream, UpgradeRequest request, Unjoined unjoined,
                         std::shared_ptr<void> slot) {
    auto session = std::make_shared<WebSocketSession>(std::move(stream), *this, std::move(unjoined),
                                                      std::move(slot));
    if (!add(session.get(), session))
        return; // stopping: the connection closes with the session
    session->start(std::move(request));
}

// The flag is checked and the entry made under one lock, so no session can slip in after close_all
// has collected the open ones.
bool WebSockets::add(WebSocketSession* session, std::weak_ptr<WebSocketSession> weak) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    sessions_.emplace(session, std::move(weak));
    return true;
}

// A session that add() turned away has no entry, and its destructor wakes nobody.
void WebSockets::remove(WebSocketSession* session) {
    std::lock_guard lock(mutex_);
    if (sessions_.erase(session))
        ended_.notify_all();
}

// The sessions are called after the lock is released, and the vector outlives the lock for a
// reason: dropping a last shared_ptr runs the session's destructor, which calls remove() and would
// lock the same mutex again.
void WebSockets::close_all() {
    std::vector<std::shared_ptr<WebSocketSession>> open;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [_, weak] : sessions_)
            if (auto session = weak.lock())
                open.push_back(std::move(session));
    }
    for (const auto& session : open)
        session->going_away();
}

// True when every session is gone, false when the deadline came first. It blocks its thread, so
// other threads must be running the handlers that let the sessions finish.
bool WebSockets::wait_closed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return sessions_.empty(); });
}

} // namespace whiskly::server::net
