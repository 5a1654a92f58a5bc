#pragma once

// The user's current activity in a Discord client running on this computer.
// The web app decides what it says and sends a `Presence`; one background
// worker finds the client's local socket, handshakes, sends the activity,
// refreshes it, retries after failures and clears it on request, pacing its
// sends so that a burst of changes costs one message. The command only
// enqueues: it never waits for Discord and never fails because of it.

#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace whiskly::discord_presence {

struct PresenceButton {
    std::string label;
    std::string url;

    bool operator==(const PresenceButton&) const = default;
};

// The activity as the web app sends it; a missing optional key counts as null.
struct Presence {
    std::string client_id;
    std::optional<std::string> details = std::nullopt;
    std::optional<std::string> state = std::nullopt;
    // Milliseconds since the Unix epoch.
    std::optional<int64_t> start_at = std::nullopt;
    std::optional<int64_t> end_at = std::nullopt;
    std::optional<std::string> large_image = std::nullopt;
    std::optional<std::string> large_text = std::nullopt;
    std::vector<PresenceButton> buttons = {};

    bool operator==(const Presence&) const = default;
};

// Read from the page's JSON. A value of the wrong kind throws the JSON
// library's own errors, so the command answers with the bridge's usual
// "invalid args" message. `startAt` and `endAt` must be JSON integers within
// the signed 64-bit range: 1.5 and 2^63 are refused, never rounded or wrapped.
void from_json(const nlohmann::json& json, PresenceButton& button);
void from_json(const nlohmann::json& json, Presence& presence);

// The activity object the client is given for `presence`: only the members
// that carry something, at most two buttons, the end instant in preference
// to the start.
nlohmann::json activity(const Presence& presence);

// Compact JSON with members in name order; text that is not UTF-8 is
// replaced rather than thrown on.
std::string compact(const nlohmann::json& json);

// A fresh random (version 4) UUID, lower case with hyphens.
platform::Result<std::string> random_uuid();

// ---------------------------------------------------------------------------
// The client's local socket.

using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
Environment process_environment();

// The first candidate path that exists, or nothing when none does. The
// candidates: each usable directory named by XDG_RUNTIME_DIR, TMPDIR, TMP,
// TEMP in that order (unset, non-UTF-8 or non-directory values skipped; with
// SNAP set, XDG_RUNTIME_DIR loses its last component), and within each
// "discord-ipc-0" to "-9", each number tried in every known subfolder
// before the next number.
std::optional<std::filesystem::path> locate_socket(const Environment& environment);

namespace opcode {
inline constexpr uint32_t handshake = 0;
inline constexpr uint32_t frame = 1;
inline constexpr uint32_t close = 2;
} // namespace opcode

// A response longer than this is refused before anything is allocated.
inline constexpr uint32_t max_payload = 1u << 20;

struct Frame {
    uint32_t opcode = 0;
    std::string payload;
};

// An open stream socket to the client, for one application identifier.
// Every wait on it (connect, write, read) is bounded by `io_bound`, so a
// client that accepts and never answers costs one failed delivery.
class Connection {
public:
    // Connects to `path` and handshakes as `client_id`.
    static platform::Result<Connection> open(const std::filesystem::path& path, std::string client_id,
                                             std::chrono::milliseconds io_bound);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    // Closes like `close`.
    ~Connection();

    const std::string& client_id() const { return client_id_; }

    platform::Status write_frame(uint32_t code, std::string_view payload);
    // Exactly one frame; its payload must be valid UTF-8 JSON.
    platform::Result<Frame> read_frame();
    // The close frame {} (failures ignored), then shutdown both ways.
    void close();

private:
    Connection(int fd, std::string client_id) : fd_(fd), client_id_(std::move(client_id)) {}
    platform::Status write_all(std::string_view bytes);
    platform::Status read_exact(char* into, size_t size, std::string_view what);

    int fd_ = -1;
    std::string client_id_;
};

// ---------------------------------------------------------------------------
// The channel between the command and the worker: unbounded, first in first
// out. It closes when its last sender goes.

using Message = std::optional<Presence>;

class Channel;

class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // Never blocks. False once the receiver is gone.
    bool send(Message message) const;

private:
    std::shared_ptr<Channel> channel_;
};

struct TimedOut {};
struct Closed {};
using Received = std::variant<Message, TimedOut, Closed>;

class Receiver {
public:
    explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Receiver(Receiver&&) = default;
    ~Receiver();
    // The next message; no deadline waits as long as it takes. Messages
    // already queued are handed out even after the channel closed.
    Received receive(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::shared_ptr<Channel> channel_;
};

std::pair<Sender, Receiver> make_channel();

// ---------------------------------------------------------------------------
// The worker.

struct Timings {
    // The least time between two deliveries.
    std::chrono::milliseconds pace{std::chrono::seconds(4)};
    // The resend of a shown activity while all goes well.
    std::chrono::milliseconds refresh{std::chrono::seconds(60)};
    // The next attempt after a failure.
    std::chrono::milliseconds retry{std::chrono::seconds(15)};
    // The bound of every socket wait.
    std::chrono::milliseconds io_bound{std::chrono::seconds(5)};
};

class Worker {
public:
    explicit Worker(Timings timings = {}, Environment environment = process_environment())
        : timings_(timings), environment_(std::move(environment)) {}

    // The thread's body: returns when the channel closes, after closing the
    // connection. Nothing thrown inside ends it.
    void run(Receiver receiver);

private:
    void apply();
    void apply_presence(const Presence& presence);
    void drop_connection();

    Timings timings_;
    Environment environment_;
    std::optional<Presence> desired_;
    std::optional<Connection> connection_;
    std::optional<std::chrono::steady_clock::time_point> last_apply_;
    bool healthy_ = true;
};

// Linux keeps 15 characters of a thread's name.
inline constexpr std::string_view thread_name = "discord-presenc";

// The command: the first call starts the worker thread (exactly once, even
// when first calls race; a thread that cannot start stops the process), then
// every call enqueues `presence` and returns at once.
platform::Status discord_presence_set(std::optional<Presence> presence);

} // namespace whiskly::discord_presence
