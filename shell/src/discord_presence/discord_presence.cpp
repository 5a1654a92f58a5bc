/*
 * Keeps a Discord client on the same machine showing the presence the page last asked for, over
 * the client's Unix socket. discord_presence_set starts one detached worker thread on its first
 * call and after that only queues values; the worker keeps the newest value and does the blocking
 * socket work. To deliver, it locates the socket, opens a connection with a handshake, writes one
 * framed JSON command and reads the reply before writing again. The channel is the one object both
 * threads touch, and its mutex guards it. Failures drop the connection and are retried later, so
 * they never reach the caller.
 */
#include "discord_presence/discord_presence.hpp"

#include "support/json_fields.hpp"
#include "support/log.hpp"

#include <openssl/rand.h>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace whiskly::discord_presence {

using nlohmann::json;
using support::member;
using support::wrong_kind;

// ---------------------------------------------------------------------------
// Reading the page's records.

namespace {

// `path` is a ready-made prefix for error texts: "buttons[1]." with key "url" reports
// "buttons[1].url". A null value counts as present but of the wrong kind. The code after each
// wrong_kind call relies on that call not returning.
std::string required_string(const json& object, std::string_view key, const std::string& path) {
    const json* value = member(object, key);
    if (!value)
        throw json::out_of_range::create(403, "`" + path + std::string(key) + "` is missing", &object);
    if (!value->is_string())
        wrong_kind(object, path + std::string(key), "a string", *value);
    return value->get<std::string>();
}

// Absent and null both give nullopt. An empty string is kept here and left out later, when
// activity() builds the message.
std::optional<std::string> optional_string(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrong_kind(object, std::string(key), "a string or null", *value);
    return value->get<std::string>();
}

// A non-empty `path` must end in a dot, because the object's own error text cuts the last
// character: "buttons[0]." becomes "buttons[0]".
void read_button(const json& json_button, PresenceButton& button, const std::string& path) {
    if (!json_button.is_object())
        wrong_kind(json_button, path.empty() ? "button" : path.substr(0, path.size() - 1), "an object",
                   json_button);
    button.label = required_string(json_button, "label", path);
    button.url = required_string(json_button, "url", path);
}

} // namespace

void from_json(const json& json_button, PresenceButton& button) { read_button(json_button, button, ""); }

// Fields are read in order, so the first bad one decides the error, and a throw leaves `presence`
// partly overwritten.
void from_json(const json& object, Presence& presence) {
    if (!object.is_object())
        wrong_kind(object, "presence", "an object or null", object);
    presence.client_id = required_string(object, "clientId", "");
    presence.details = optional_string(object, "details");
    presence.state = optional_string(object, "state");
    presence.start_at = support::optional_int64(object, "startAt");
    presence.end_at = support::optional_int64(object, "endAt");
    presence.large_image = optional_string(object, "largeImage");
    presence.large_text = optional_string(object, "largeText");
    // The target may already hold buttons, and the loop below only appends.
    presence.buttons.clear();
    if (const json* buttons = member(object, "buttons"); buttons && !buttons->is_null()) {
        if (!buttons->is_array())
            wrong_kind(object, "buttons", "an array", *buttons);
        for (size_t i = 0; i < buttons->size(); ++i) {
            PresenceButton button;
            read_button((*buttons)[i], button, "buttons[" + std::to_string(i) + "].");
            presence.buttons.push_back(std::move(button));
        }
    }
}

// ---------------------------------------------------------------------------
// What the client is sent.

namespace {

bool carries(const std::optional<std::string>& text) { return text && !text->empty(); }

} // namespace

// Fields with nothing to show are left out rather than sent as null or as empty strings.
json activity(const Presence& presence) {
    json result = json::object();
    if (carries(presence.details))
        result["details"] = *presence.details;
    if (carries(presence.state))
        result["state"] = *presence.state;
    // Only one timestamp is sent, and an end wins over a start when the page gives both.
    if (presence.end_at)
        result["timestamps"] = json{{"end", *presence.end_at}};
    else if (presence.start_at)
        result["timestamps"] = json{{"start", *presence.start_at}};
    if (carries(presence.large_image)) {
        json assets{{"large_image", *presence.large_image}};
        // The text belongs to the image, so without an image it is not sent at all.
        if (carries(presence.large_text))
            assets["large_text"] = *presence.large_text;
        result["assets"] = std::move(assets);
    }
    if (!presence.buttons.empty()) {
        json buttons = json::array();
        // At most two buttons go out; of three, the first two are sent and the third is dropped
        // silently.
        for (size_t i = 0; i < presence.buttons.size() && i < 2; ++i)
            buttons.push_back(json{{"label", presence.buttons[i].label}, {"url", presence.buttons[i].url}});
        result["buttons"] = std::move(buttons);
    }
    return result;
}

// One line without spacing. Invalid UTF-8 inside a string becomes the replacement character; the
// library's default handler would throw instead.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

platform::Result<std::string> random_uuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        return std::unexpected(std::string("no random bytes for a nonce"));
    // The upper half of this byte is the UUID version, 4: 0xAB becomes 0x4B.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    // The top two bits are the UUID variant, binary 10: 0xFF becomes 0xBF.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go in before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits: 32 digits
        // and 4 dashes make the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// ---------------------------------------------------------------------------
// Finding the socket.

namespace {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        char32_t min = 0;
        char32_t c = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, min = 0x80, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800, c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, c = lead & 0x07;
        } else {
            // A continuation byte in the lead position, or a lead of 0xF8 and above.
            return false;
        }
        // The text ends in the middle of a sequence; checking here keeps the loop below inside the
        // string.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // ED A0 80, for example, has the right bit patterns but decodes to 0xD800, a surrogate.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The order is the priority: a socket found under an earlier variable hides those under later
// ones.
constexpr std::array<std::string_view, 4> directory_variables = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};

// Where the native client, the Flatpak and Snap packages of it and of a
// popular alternative client put their socket below a runtime directory.
constexpr std::array<std::string_view, 7> subfolders = {
    "",
    "app/com.discordapp.Discord/",
    "app/dev.vencord.Vesktop/",
    ".flatpak/com.discordapp.Discord/xdg-run/",
    ".flatpak/dev.vencord.Vesktop/xdg-run/",
    "snap.discord-canary/",
    "snap.discord/",
};

// A trailing slash counts as an empty last component and is removed first, so "/a/b" and "/a/b/"
// both give "/a".
std::filesystem::path without_last_component(std::filesystem::path path) {
    if (!path.has_filename())
        path = path.parent_path();
    return path.parent_path();
}

} // namespace

// The returned function reads the environment at each call, so it is no snapshot; the value is
// copied out of getenv's buffer.
Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

// Tries each directory, then each number, then each subfolder, so number 0 in any subfolder beats
// number 1 directly in the directory. Only existence is checked: a leftover socket nobody listens
// on is still returned, and connecting to it then fails.
std::optional<std::filesystem::path> locate_socket(const Environment& environment) {
    bool snap = environment("SNAP").has_value();
    for (std::string_view variable : directory_variables) {
        auto value = environment(std::string(variable));
        if (!value || !valid_utf8(*value))
            continue;
        std::filesystem::path directory(*value);
        // Inside a snap the runtime directory is the snap's own subdirectory, while other
        // programs' sockets lie one level up.
        if (snap && variable == "XDG_RUNTIME_DIR")
            directory = without_last_component(directory);
        std::error_code error;
        // The error_code overloads make an unreadable directory count as absent instead of
        // throwing.
        if (directory.empty() || !std::filesystem::is_directory(directory, error))
            continue;
        for (int n = 0; n <= 9; ++n) {
            for (std::string_view subfolder : subfolders) {
                auto candidate = directory / (std::string(subfolder) + "discord-ipc-" + std::to_string(n));
                if (std::filesystem::exists(candidate, error))
                    return candidate;
            }
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The connection.

namespace {

std::string system_text(int code) { return std::system_category().message(code); }

// Builds the frame header: opcode, then payload length, both little-endian whatever the host's
// byte order. A length of 300 (0x12C) becomes 2C 01 00 00.
std::array<char, 8> header(uint32_t code, uint32_t length) {
    std::array<char, 8> bytes{};
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((code >> (8 * i)) & 0xFF);
        bytes[4 + i] = char((length >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Starts at the highest byte. The unsigned cast matters: a byte of 0x80 or more in a signed char
// would be sign-extended and fill the upper bits.
uint32_t little_endian(const char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// A zero timeval would switch the time-out off, so the bound is at least 1 ms. 1500 ms becomes 1 s
// and 500000 µs.
timeval as_timeval(std::chrono::milliseconds bound) {
    auto ms = std::max<int64_t>(bound.count(), 1);
    return timeval{.tv_sec = time_t(ms / 1000), .tv_usec = suseconds_t((ms % 1000) * 1000)};
}

} // namespace

// Blocks until the client has answered the handshake. The time-out covers each socket call, not
// the whole exchange.
platform::Result<Connection> Connection::open(const std::filesystem::path& path, std::string client_id,
                                              std::chrono::milliseconds io_bound) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Truncating would reach some other socket, or none.
    if (text.size() >= sizeof(address.sun_path))
        return std::unexpected("socket path too long: " + text);
    // The extra byte is the terminating NUL, for which the size check above leaves room.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    // Close-on-exec: a restart into a new build must not inherit it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected("socket: " + system_text(errno));
    // Owns the descriptor from here on, so the early returns below release it.
    Connection connection(fd, std::move(client_id));
    timeval bound = as_timeval(io_bound);
    // Set before connecting, since on Linux the send time-out also bounds connect().
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0)
        return std::unexpected("socket time-out: " + system_text(errno));
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // Saved first, because close() may overwrite errno.
        int code = errno;
        // A half-open socket is released without the close frame.
        ::close(connection.fd_);
        // Turns the destructor's close() into a no-op; otherwise it would close the descriptor
        // number a second time.
        connection.fd_ = -1;
        return std::unexpected("connect " + text + ": " + system_text(code));
    }

    json hello{{"client_id", connection.client_id_}, {"v", 1}};
    if (auto sent = connection.write_frame(opcode::handshake, compact(hello)); !sent)
        return std::unexpected("handshake: " + sent.error());
    // The reply has to be consumed even though its content is not used, or it would be taken for
    // the answer to the first command.
    if (auto ready = connection.read_frame(); !ready)
        return std::unexpected("handshake: " + ready.error());
    return connection;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), client_id_(std::move(other.client_id_)) {}

// Closes the connection held so far before taking the other. Without the self check, a
// self-assignment would close the very connection it should keep.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        client_id_ = std::move(other.client_id_);
    }
    return *this;
}

Connection::~Connection() { close(); }

// send() may accept only part of the bytes, so the rest is offered again until nothing is left.
platform::Status Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // No SIGPIPE: a client that went away is an error, not the end of the shell.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The socket is blocking, so these codes mean that the send time-out ran out.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::unexpected(std::string("write: timed out"));
            return std::unexpected("write: " + system_text(errno));
        }
        bytes.remove_prefix(size_t(sent));
    }
    return {};
}

// Header and payload are written separately. A failure between them leaves the peer in the middle
// of a frame, so the connection must then be dropped, not reused.
platform::Status Connection::write_frame(uint32_t code, std::string_view payload) {
    if (fd_ < 0)
        return std::unexpected(std::string("write: not connected"));
    if (payload.size() > std::numeric_limits<uint32_t>::max())
        return std::unexpected(std::string("write: payload too large"));
    auto head = header(code, uint32_t(payload.size()));
    if (auto sent = write_all({head.data(), head.size()}); !sent)
        return sent;
    return write_all(payload);
}

// A stream has no message boundaries and recv() may return less than asked. A size of 0 succeeds
// without reading.
platform::Status Connection::read_exact(char* into, size_t size, std::string_view what) {
    size_t have = 0;
    while (have < size) {
        ssize_t got = ::recv(fd_, into + have, size - have, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::unexpected("read: timed out waiting for the " + std::string(what));
            return std::unexpected("read: " + system_text(errno));
        }
        // Zero bytes means that the peer closed its end; the text then reads, for example, "after
        // 3 of 8 header bytes".
        if (got == 0)
            return std::unexpected("read: connection closed after " + std::to_string(have) + " of " +
                                   std::to_string(size) + " " + std::string(what) + " bytes");
        have += size_t(got);
    }
    return {};
}

platform::Result<Frame> Connection::read_frame() {
    if (fd_ < 0)
        return std::unexpected(std::string("read: not connected"));
    std::array<char, 8> head{};
    if (auto read = read_exact(head.data(), head.size(), "header"); !read)
        return std::unexpected(read.error());
    Frame frame;
    frame.opcode = little_endian(head.data());
    uint32_t length = little_endian(head.data() + 4);
    // Checked before the buffer is resized, so a bogus length cannot cause a huge allocation.
    if (length > max_payload)
        return std::unexpected("read: response of " + std::to_string(length) + " bytes is over the limit of " +
                               std::to_string(max_payload));
    frame.payload.resize(length);
    if (auto read = read_exact(frame.payload.data(), length, "payload"); !read)
        return std::unexpected(read.error());
    if (!valid_utf8(frame.payload))
        return std::unexpected(std::string("read: response is not UTF-8"));
    // An empty payload is refused here too, as it is no JSON value. The text is only checked, not
    // kept in parsed form.
    if (!json::accept(frame.payload))
        return std::unexpected(std::string("read: response is not JSON"));
    return frame;
}

void Connection::close() {
    if (fd_ < 0)
        return;
    (void)write_frame(opcode::close, "{}");
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------------------
// The channel.

class Channel {
public:
    // Guards every other data member; `changed` is waited on with it.
    std::mutex mutex;
    // Signalled when a message is queued and when a sender goes away.
    std::condition_variable changed;
    std::deque<Message> queue;
    // Live Sender objects. Zero means no further message can come, which ends the receiver's wait.
    size_t senders = 0;
    bool receiver_gone = false;
};

Sender::Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

// Delegates so that the copy is counted as well.
Sender::Sender(const Sender& other) : Sender(other.channel_) {}

// Notifies after unlocking, so the woken receiver need not wait for the mutex. When the last
// sender goes, this wake-up lets receive() return Closed.
Sender::~Sender() {
    {
        std::lock_guard lock(channel_->mutex);
        --channel_->senders;
    }
    channel_->changed.notify_all();
}

// Never waits for the receiver to take the message. False means the receiver is gone and the
// message was dropped.
bool Sender::send(Message message) const {
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->receiver_gone)
            return false;
        channel_->queue.push_back(std::move(message));
    }
    channel_->changed.notify_all();
    return true;
}

// A moved-from Receiver has no channel and must not mark the live one as gone.
Receiver::~Receiver() {
    if (!channel_)
        return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->queue.clear();
}

// Without a deadline it waits indefinitely. A message already queued is returned even when the
// deadline has passed, because the predicate is tested before waiting.
Received Receiver::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(channel_->mutex);
    auto ready = [&] { return !channel_->queue.empty() || channel_->senders == 0; };
    if (deadline) {
        if (!channel_->changed.wait_until(lock, *deadline, ready))
            return TimedOut{};
    } else {
        channel_->changed.wait(lock, ready);
    }
    // Tested after the wait, so messages still queued are handed out before Closed is reported.
    if (channel_->queue.empty())
        return Closed{};
    Message message = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return message;
}

std::pair<Sender, Receiver> make_channel() {
    auto channel = std::make_shared<Channel>();
    return {Sender(channel), Receiver(channel)};
}

// ---------------------------------------------------------------------------
// The worker.

void Worker::drop_connection() {
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
}

void Worker::apply_presence(const Presence& presence) {
    // The client id is fixed by the handshake, so another id needs a new connection.
    if (connection_ && connection_->client_id() != presence.client_id)
        drop_connection();
    if (!connection_) {
        // A client that is not running, or not answering its handshake, is
        // the usual case on most computers: nothing to log.
        auto path = locate_socket(environment_);
        if (!path) {
            // Makes run() wake after the retry interval instead of the refresh interval.
            healthy_ = false;
            return;
        }
        auto opened = Connection::open(*path, presence.client_id, timings_.io_bound);
        if (!opened) {
            healthy_ = false;
            return;
        }
        connection_.emplace(std::move(*opened));
    }
    // Gathers the possible failures into one result, so that all of them take the same path below.
    auto delivered = [&]() -> platform::Status {
        auto nonce = random_uuid();
        if (!nonce)
            return std::unexpected(nonce.error());
        json command{{"args", {{"activity", activity(presence)}, {"pid", int64_t(::getpid())}}},
                     {"cmd", "SET_ACTIVITY"},
                     {"nonce", *nonce}};
        if (auto sent = connection_->write_frame(opcode::frame, compact(command)); !sent)
            return sent;
        // Reading the reply keeps requests and answers in step on the stream.
        if (auto answer = connection_->read_frame(); !answer)
            return std::unexpected(answer.error());
        return {};
    }();
    if (!delivered) {
        log::info("[discord] presence not delivered, retrying: " + delivered.error());
        // After a failed write or read the position within a frame is unknown, so the next attempt
        // starts with a fresh connection.
        drop_connection();
        healthy_ = false;
        return;
    }
    healthy_ = true;
}

void Worker::apply() {
    // No presence is wanted: a null activity clears the one shown, then the connection closes.
    // Without a connection there is nothing to clear.
    if (!desired_) {
        if (connection_) {
            // Moved into a local first, so that connection_ is empty and the socket gets closed
            // even if building the command throws.
            Connection connection = std::move(*connection_);
            connection_.reset();
            // Whatever goes wrong here, the connection is closed all the same.
            if (auto nonce = random_uuid()) {
                json command{{"args", {{"activity", nullptr}, {"pid", int64_t(::getpid())}}},
                             {"cmd", "SET_ACTIVITY"},
                             {"nonce", *nonce}};
                if (connection.write_frame(opcode::frame, compact(command)))
                    (void)connection.read_frame();
            }
            connection.close();
        }
        healthy_ = true;
        return;
    }
    apply_presence(*desired_);
}

void Worker::run(Receiver receiver) {
    using Clock = std::chrono::steady_clock;
    // Each round waits for a message or a deadline, sits out the pace while collecting newer
    // messages, then applies the latest value.
    for (;;) {
        std::optional<Clock::time_point> deadline;
        // With a presence set, the wait ends by itself, either to send it again or to retry. With
        // none, the thread sleeps until a message comes.
        if (desired_)
            deadline = Clock::now() + (healthy_ ? timings_.refresh : timings_.retry);
        Received received = receiver.receive(deadline);
        if (std::holds_alternative<Closed>(received))
            break;
        // On a time-out desired_ stays as it is, and the same presence is applied again.
        if (auto* message = std::get_if<Message>(&received))
            desired_ = std::move(*message);

        // Keeps deliveries at least `pace` apart. Of three messages arriving in that time only the
        // last is delivered; the first delivery of all does not wait.
        if (last_apply_) {
            auto paced_until = *last_apply_ + timings_.pace;
            bool closed = false;
            while (Clock::now() < paced_until) {
                Received more = receiver.receive(paced_until);
                if (std::holds_alternative<Closed>(more)) {
                    // The flag is needed because `break` leaves only the inner loop.
                    closed = true;
                    break;
                }
                if (auto* message = std::get_if<Message>(&more))
                    desired_ = std::move(*message);
            }
            if (closed)
                break;
        }

        try {
            apply();
        } catch (const std::exception& error) {
            // A fault in one delivery must not take the presence away for
            // the rest of the session.
            log::info(std::string("[discord] presence not delivered, retrying: ") + error.what());
            connection_.reset();
            healthy_ = false;
        } catch (...) {
            log::info("[discord] presence not delivered, retrying: unknown error");
            connection_.reset();
            healthy_ = false;
        }
        // Taken after the attempt, failed or not, so time spent on slow socket calls does not
        // shorten the pause.
        last_apply_ = Clock::now();
    }
    try {
        drop_connection();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// The command.

namespace {

std::once_flag worker_started;
// Never released: the worker lives as long as the process.
Sender* worker_sender = nullptr;

void start_worker() {
    auto [sender, receiver] = make_channel();
    try {
        // The worker is created on its own thread, so its state needs no lock. An exception
        // leaving the thread function would end the process, hence the catch-all.
        std::thread thread([receiver = std::move(receiver)]() mutable {
            Worker worker;
            try {
                worker.run(std::move(receiver));
            } catch (...) {
            }
        });
        // Naming is cosmetic; a refusal leaves the thread unnamed.
        (void)::pthread_setname_np(thread.native_handle(), std::string(thread_name).c_str());
        thread.detach();
    } catch (const std::system_error&) {
        std::fputs("discord presence thread\n", stderr);
        std::abort();
    }
    // Made before the local sender is destroyed, so the sender count never falls to zero and the
    // worker does not see Closed.
    worker_sender = new Sender(std::move(sender));
}

} // namespace

// Success means queued, not delivered. An absent presence clears the one shown.
platform::Status discord_presence_set(std::optional<Presence> presence) {
    // Concurrent first callers wait here until worker_sender is set, so the line below can use it
    // without a lock.
    std::call_once(worker_started, start_worker);
    (void)worker_sender->send(std::move(presence));
    return {};
}

} // namespace whiskly::discord_presence
