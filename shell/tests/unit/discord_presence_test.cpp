/*
 * Tests the Discord presence from the page's record to the bytes on the socket. Decoding, activity
 * text and socket search are checked as plain function calls, the search over a tree of temporary
 * files. The worker tests run a real Worker on its own thread against a Peer that listens on a
 * Unix socket: messages go in through RunningWorker, the Peer records the frames and hang-ups with
 * their times, and its script decides the answers. A RunningWorker ends by dropping its sender, so
 * it is declared after the Peer and LogLines it uses and is joined before they go.
 */
#include "discord_presence/discord_presence.hpp"
#include "platform/command_args.hpp"
#include "support/log.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace whiskly;
using namespace whiskly::discord_presence;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------
// Decoding the page's record.

TEST(PresenceDecoding, reads_every_field_and_ignores_unknown_keys) {
    // The null state and the unknown "party" must both leave no trace. The instants are
    // milliseconds and far beyond 32 bits.
    json args = json::parse(R"({"presence": {"clientId": "1234567890123456789", "details": "Focusing",
        "state": null, "startAt": 1700000000000, "endAt": 1700000060000, "largeImage": "jar",
        "largeText": "Whiskly", "buttons": [{"label": "whiskly.app", "url": "https://whiskly.app"}],
        "party": 3}})");
    auto presence = platform::CommandArgs("discord_presence_set", args).get_nullable<Presence>("presence");
    ASSERT_TRUE(presence) << presence.error();
    ASSERT_TRUE(presence->has_value());
    Presence expected{.client_id = "1234567890123456789",
                      .details = "Focusing",
                      .state = std::nullopt,
                      .start_at = 1700000000000,
                      .end_at = 1700000060000,
                      .large_image = "jar",
                      .large_text = "Whiskly",
                      .buttons = {{"whiskly.app", "https://whiskly.app"}}};
    EXPECT_EQ(**presence, expected);
}

TEST(PresenceDecoding, null_is_nothing_to_show) {
    // There are two layers: the outer result says whether the argument could be read, the inner
    // optional whether there is a presence. A null is a successful reading of nothing.
    auto presence = platform::CommandArgs("discord_presence_set", json{{"presence", nullptr}})
                        .get_nullable<Presence>("presence");
    ASSERT_TRUE(presence) << presence.error();
    EXPECT_FALSE(presence->has_value());
}

TEST(PresenceDecoding, refuses_wrong_shapes_with_the_bridge_message) {
    struct Case {
        const char* presence;
        const char* why;
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold, and gets a
    // message of its own. Errors inside the list name the element and the member, as in
    // `buttons[0].url`.
    const Case cases[] = {
        {R"({})", "`clientId` is missing"},
        {R"({"clientId": 12})", "`clientId` must be a string"},
        {R"({"clientId": "1", "startAt": 1.5})", "`startAt` must be a whole number of milliseconds"},
        {R"({"clientId": "1", "endAt": 9223372036854775808})", "beyond the signed 64-bit range"},
        {R"({"clientId": "1", "endAt": "soon"})", "`endAt` must be an integer or null"},
        {R"({"clientId": "1", "details": 3})", "`details` must be a string or null"},
        {R"({"clientId": "1", "buttons": {}})", "`buttons` must be an array"},
        {R"({"clientId": "1", "buttons": [{"label": "a"}]})", "`buttons[0].url` is missing"},
        {R"({"clientId": "1", "buttons": ["a"]})", "`buttons[0]` must be an object"},
        {R"("text")", "`presence` must be an object or null"},
    };
    for (const auto& c : cases) {
        json args{{"presence", json::parse(c.presence)}};
        auto presence = platform::CommandArgs("discord_presence_set", args).get_nullable<Presence>("presence");
        // Stops here on an unexpected success, because a result that holds a value has no error to
        // look at below.
        ASSERT_FALSE(presence) << c.presence;
        EXPECT_THAT(presence.error(), HasSubstr("invalid args `presence` for command `discord_presence_set`: "))
            << c.presence;
        EXPECT_THAT(presence.error(), HasSubstr(c.why)) << c.presence;
    }
}

TEST(PresenceDecoding, the_largest_instants_are_kept_exactly) {
    // The two ends of the signed 64-bit range. On the way through a double, 9223372036854775807
    // would be rounded to 2^63 and no longer fit.
    json args = json::parse(R"({"presence": {"clientId": "1", "startAt": -9223372036854775808,
                                 "endAt": 9223372036854775807}})");
    auto presence = platform::CommandArgs("discord_presence_set", args).get_nullable<Presence>("presence");
    ASSERT_TRUE(presence) << presence.error();
    EXPECT_EQ((*presence)->start_at, std::numeric_limits<int64_t>::min());
    EXPECT_EQ((*presence)->end_at, std::numeric_limits<int64_t>::max());
}

// ---------------------------------------------------------------------------
// The activity, by its exact text.

TEST(PresenceActivity, sends_only_what_carries_something_in_name_order) {
    PresenceButton site{"whiskly.app", "https://whiskly.app"};
    struct Case {
        Presence presence;
        const char* text;
    };
    // An end time displaces the start time, so 10 and 20 give only "end":20. Empty texts are left
    // out, a large text without an image produces no assets at all, and of three buttons the first
    // two are kept. The keys come out in alphabetical order, which makes the comparison by exact
    // text possible.
    const Case cases[] = {
        {{.client_id = "1", .details = "Focusing", .start_at = 10, .end_at = 20}, R"({"details":"Focusing","timestamps":{"end":20}})"},
        {{.client_id = "1", .details = "", .start_at = 10}, R"({"timestamps":{"start":10}})"},
        {{.client_id = "1", .details = "Rest", .state = ""}, R"({"details":"Rest"})"},
        {{.client_id = "1", .large_text = "Whiskly"}, R"({})"},
        {{.client_id = "1", .large_image = "jar", .large_text = ""}, R"({"assets":{"large_image":"jar"}})"},
        {{.client_id = "1", .buttons = {site, {"two", "https://two"}, {"three", "https://three"}}},
         R"({"buttons":[{"label":"whiskly.app","url":"https://whiskly.app"},{"label":"two","url":"https://two"}]})"},
        {{.client_id = "1",
          .details = "Focusing together",
          .state = "with friends",
          .end_at = 1700000060000,
          .large_image = "jar",
          .large_text = "Whiskly",
          .buttons = {site}},
         R"({"assets":{"large_image":"jar","large_text":"Whiskly"},"buttons":[{"label":"whiskly.app","url":"https://whiskly.app"}],)"
         R"("details":"Focusing together","state":"with friends","timestamps":{"end":1700000060000}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compact(activity(c.presence)), c.text);
}

TEST(PresenceActivity, nonces_are_fresh_version_4_uuids) {
    // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, because
    // its top two bits are fixed to 10.
    std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto first = random_uuid();
    auto second = random_uuid();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, v4)) << *first;
    EXPECT_TRUE(std::regex_match(*second, v4)) << *second;
    EXPECT_NE(*first, *second);
}

// ---------------------------------------------------------------------------
// Finding the socket over a fixture tree.

struct Fixture {
    TempDir root;
    std::map<std::string, std::string> variables;

    std::filesystem::path dir(const std::string& name) {
        auto path = root.path() / name;
        std::filesystem::create_directories(path);
        return path;
    }
    // An empty ordinary file is enough for the search tests, since the search goes by the path and
    // does not connect.
    std::filesystem::path file(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "";
        return path;
    }
    Environment environment() const {
        // Reads the map at the time of the lookup, so a test can change `variables` between two
        // searches. The function points into this fixture and must not outlive it.
        return [this](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end())
                return std::nullopt;
            return found->second;
        };
    }
};

TEST(PresenceSocket, takes_the_variables_in_order_and_skips_what_cannot_be_a_directory) {
    Fixture f;
    auto tmp = f.dir("tmp");
    auto temp = f.dir("temp");
    f.file(tmp / "discord-ipc-3");
    f.file(temp / "discord-ipc-0");
    // The first variable names nothing and the second a plain file, so both are passed over. TMP
    // then wins with number 3 although TEMP offers number 0: the order of the variables counts
    // before the number.
    f.variables = {{"XDG_RUNTIME_DIR", (f.root.path() / "missing").string()},
                   {"TMPDIR", f.file(f.root.path() / "plain").string()},
                   {"TMP", tmp.string()},
                   {"TEMP", temp.string()}};
    EXPECT_EQ(locate_socket(f.environment()), tmp / "discord-ipc-3");

    // The added byte makes the name invalid UTF-8 and also names a folder that does not exist, so
    // the search moves on to TEMP.
    f.variables["TMP"] = tmp.string() + "\xff";
    EXPECT_EQ(locate_socket(f.environment()), temp / "discord-ipc-0");

    f.variables.erase("TEMP");
    EXPECT_EQ(locate_socket(f.environment()), std::nullopt);
}

TEST(PresenceSocket, under_snap_the_runtime_directory_loses_its_last_component) {
    Fixture f;
    auto user = f.dir("user");
    auto confined = f.dir("user/snap.whiskly");
    f.file(user / "discord-ipc-0");
    f.file(confined / "discord-ipc-1");
    f.variables = {{"XDG_RUNTIME_DIR", confined.string()}};
    EXPECT_EQ(locate_socket(f.environment()), confined / "discord-ipc-1");
    // With SNAP set, the folder above the confined one is searched, so ".../user/snap.whiskly"
    // becomes ".../user" and the other socket is found.
    f.variables["SNAP"] = "/snap/whiskly/1";
    EXPECT_EQ(locate_socket(f.environment()), user / "discord-ipc-0");
    // A trailing slash must not count as a component of its own; removing just the slash would
    // lead back to the confined folder.
    f.variables["XDG_RUNTIME_DIR"] = confined.string() + "/";
    EXPECT_EQ(locate_socket(f.environment()), user / "discord-ipc-0");
}

TEST(PresenceSocket, each_number_is_tried_in_every_subfolder_before_the_next) {
    Fixture f;
    auto run = f.dir("run");
    f.variables = {{"XDG_RUNTIME_DIR", run.string()}};
    // Found in the order they are created: each one comes before the others.
    std::vector<std::filesystem::path> later_first = {
        run / "discord-ipc-1",
        run / "snap.discord/discord-ipc-0",
        run / "snap.discord-canary/discord-ipc-0",
        run / ".flatpak/dev.vencord.Vesktop/xdg-run/discord-ipc-0",
        run / ".flatpak/com.discordapp.Discord/xdg-run/discord-ipc-0",
        run / "app/dev.vencord.Vesktop/discord-ipc-0",
        run / "app/com.discordapp.Discord/discord-ipc-0",
        run / "discord-ipc-0",
    };
    for (const auto& path : later_first) {
        f.file(path);
        EXPECT_EQ(locate_socket(f.environment()), path);
    }
}

TEST(PresenceSocket, an_existing_path_that_refuses_fails_connecting_though_a_later_one_listens) {
    Fixture f;
    auto first = f.dir("first");
    auto second = f.dir("second");
    f.file(first / "discord-ipc-0");
    f.file(second / "discord-ipc-0");
    f.variables = {{"XDG_RUNTIME_DIR", first.string()}, {"TMPDIR", second.string()}};
    auto path = locate_socket(f.environment());
    ASSERT_EQ(path, first / "discord-ipc-0");
    // Connecting to an ordinary file is refused. The search has settled on this path because it
    // exists, and the failure is reported for it without turning to the second folder.
    auto connection = Connection::open(*path, "1", 100ms);
    ASSERT_FALSE(connection);
    EXPECT_THAT(connection.error(), HasSubstr("connect " + path->string()));
}

TEST(PresenceSocket, an_overlong_path_is_refused_never_truncated) {
    Fixture f;
    // The folder name alone is as long as the whole address field, so the full path cannot fit. A
    // shortened path would name a different socket.
    auto deep = f.dir(std::string(sizeof(sockaddr_un::sun_path), 'd'));
    auto path = f.file(deep / "discord-ipc-0");
    f.variables = {{"XDG_RUNTIME_DIR", deep.string()}};
    // The search still finds the path; the length is objected to when connecting.
    ASSERT_EQ(locate_socket(f.environment()), path);
    auto connection = Connection::open(path, "1", 100ms);
    ASSERT_FALSE(connection);
    EXPECT_THAT(connection.error(), HasSubstr("socket path too long"));
}

// ---------------------------------------------------------------------------
// The worker against a real Unix-socket peer.

struct Answer {}; // a well-formed response frame
struct Silent {}; // no answer; the connection stays open
struct Raw {
    std::string bytes; // sent as they are, then the peer hangs up
};
using Reply = std::variant<Answer, Silent, Raw>;

struct Event {
    // Counts from 0 in the order in which the peer accepted the connections.
    int connection;
    // -1: the worker hung up (end of stream).
    int64_t opcode;
    // Empty for a hang-up.
    std::string payload;
    // Taken once the whole frame has been read, so differences between two events can be compared
    // with the worker's pauses.
    Clock::time_point at;
};

// Builds a frame as it goes over the socket: opcode, then payload length, each in four bytes with
// the lowest first, then the payload. Opcode 1 with "{}" gives 01 00 00 00 02 00 00 00 followed by
// the two characters.
std::string frame_bytes(uint32_t code, std::string_view payload) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((code >> (8 * i)) & 0xFF);
        bytes[4 + i] = char((uint32_t(payload.size()) >> (8 * i)) & 0xFF);
    }
    return bytes + std::string(payload);
}

// Listens on "discord-ipc-0" in its own directory, records every frame the
// worker writes and answers as `script` says (by connection and frame).
class Peer {
public:
    using Script = std::function<Reply(int connection, const Event& frame)>;

    // Without a script, the frames that get an answer get a well-formed one.
    explicit Peer(Script script = [](int, const Event&) { return Answer{}; }) : script_(std::move(script)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (dir_.path() / "discord-ipc-0").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // The socket listens before the constructor returns, so a worker started afterwards can
        // connect even if the serving thread has not run yet.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("peer cannot listen");
        // Started last, because serve() uses the listener and the other members at once.
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~Peer() {
        // serve() notices the request within one poll of 10 ms. It has to be joined before the
        // listener is closed, or it could go on polling a number that no longer belongs to it.
        thread_.request_stop();
        thread_.join();
        ::close(listener_);
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Polls until `count` events are recorded; fails the test after a while.
    std::vector<Event> wait_events(size_t count) const {
        return wait_until([count](const std::vector<Event>& seen) { return seen.size() >= count; });
    }

    std::vector<Event> wait_until(const std::function<bool(const std::vector<Event>&)>& done) const {
        auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            // Works on a copy, so the condition runs without the lock and the serving thread can
            // go on recording.
            auto seen = events();
            if (done(seen))
                return seen;
            std::this_thread::sleep_for(2ms);
        }
        // Marks the test as failed but does not stop it. The events seen so far are returned,
        // possibly fewer than asked for, so the size needs checking before one of them is indexed.
        ADD_FAILURE() << "the peer did not see what was awaited; " << events().size() << " events";
        return events();
    }

private:
    bool readable(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd one{fd, POLLIN, 0};
            // Waits in steps of 10 ms so that a stop request is seen even when no data comes. A
            // hang-up by the other side also counts as readable; the following recv then reports
            // the end of the stream.
            if (::poll(&one, 1, 10) > 0)
                return true;
        }
        return false;
    }

    // Collects exactly `size` bytes, since one recv may return fewer. False covers a stop request,
    // the end of the stream and a read error alike. A size of 0 succeeds without reading, which an
    // empty payload needs.
    bool read_exact(int fd, char* into, size_t size, const std::stop_token& stop) {
        size_t have = 0;
        while (have < size) {
            if (!readable(fd, stop))
                return false;
            ssize_t got = ::recv(fd, into + have, size - have, 0);
            if (got <= 0)
                return false;
            have += size_t(got);
        }
        return true;
    }

    void record(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    void serve(const std::stop_token& stop) {
        int connection = 0;
        // Serves one connection at a time: a new one waits in the queue until the current one has
        // ended, so events of two connections never mix in the list.
        while (readable(listener_, stop)) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            for (;;) {
                char head[8];
                // An end in the middle of the header is recorded like one between two frames: as a
                // hang-up with opcode -1.
                if (!read_exact(fd, head, 8, stop)) {
                    record({connection, -1, "", Clock::now()});
                    break;
                }
                uint32_t code = 0, length = 0;
                // Goes from the highest byte down and shifts as it goes, so the first byte on the
                // wire ends up lowest: 02 00 00 00 becomes 2.
                for (int i = 3; i >= 0; --i) {
                    code = (code << 8) | static_cast<unsigned char>(head[i]);
                    length = (length << 8) | static_cast<unsigned char>(head[4 + i]);
                }
                std::string payload(length, '\0');
                if (!read_exact(fd, payload.data(), length, stop)) {
                    record({connection, -1, "", Clock::now()});
                    break;
                }
                Event event{connection, code, payload, Clock::now()};
                // Recorded before the answer goes out, so by the time the worker can react to the
                // answer the frame is already in the list.
                record(event);
                // A close frame gets no answer. The loop reads on until the worker hangs up, which
                // adds the -1 that the tests expect right after the close.
                if (code == opcode::close)
                    continue;
                // Silent matches neither branch below, so the loop goes back to reading with the
                // connection still open.
                Reply reply = script_(connection, event);
                if (std::holds_alternative<Answer>(reply)) {
                    std::string answer = frame_bytes(
                        opcode::frame, code == opcode::handshake ? R"({"evt":"READY"})" : R"({"evt":null})");
                    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                } else if (auto* raw = std::get_if<Raw>(&reply)) {
                    (void)::send(fd, raw->bytes.data(), raw->bytes.size(), MSG_NOSIGNAL);
                    // Here the peer is the one that hangs up, so it records the end itself instead
                    // of reading it.
                    record({connection, -1, "", Clock::now()});
                    break;
                }
            }
            ::close(fd);
            ++connection;
        }
    }

    TempDir dir_;
    Script script_;
    int listener_ = -1;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::jthread thread_;
};

// The log lines written while it exists.
class LogLines {
public:
    // The worker logs from its own thread, hence the lock in the sink. Each stored line starts
    // with the name of its level, which a test can then check.
    LogLines() {
        log::set_sink([this](log::Level level, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(std::string(log::level_name(level)) + " " + std::string(line));
        });
    }
    // The sink points into this object and has to be taken out before it goes. Declaring the log
    // ahead of the worker means the worker has already been joined by then.
    ~LogLines() { log::set_sink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Gives up after 10 seconds without failing the test and returns what is there, so the caller
    // checks the count.
    std::vector<std::string> wait_lines(size_t count) const {
        auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && lines().size() < count)
            std::this_thread::sleep_for(2ms);
        return lines();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The pauses are short enough for quick tests, while the refresh of 10 s stays out of the way of
// tests that do not shorten it.
constexpr Timings quick{.pace = 60ms, .refresh = 10s, .retry = 80ms, .io_bound = 80ms};

// A worker thread over its own channel, whose environment names only `runtime_dir`.
class RunningWorker {
public:
    RunningWorker(const std::filesystem::path& runtime_dir, Timings timings = quick) {
        auto [sender, receiver] = make_channel();
        // The local sender goes at the end of the constructor, so the copy kept here is the last
        // one and the destructor can close the channel by dropping it.
        sender_.emplace(sender);
        Environment environment = [this, dir = runtime_dir.string()](const std::string& name)
            -> std::optional<std::string> {
            // The other variables count as unset, so the search cannot find a socket in the
            // temporary folders of the machine that runs the test.
            if (name != "XDG_RUNTIME_DIR")
                return std::nullopt;
            std::lock_guard lock(mutex_);
            // The time of a lookup stands for the time of an attempt to connect; with no socket to
            // be found, it is the one trace an attempt leaves.
            lookups_.push_back(Clock::now());
            return dir;
        };
        // The thread uses the mutex and the list of lookups through the environment function, so
        // it is started after they exist and joined before they go.
        thread_ = std::thread([timings, environment, receiver = std::move(receiver)]() mutable {
            Worker(timings, environment).run(std::move(receiver));
        });
    }
    ~RunningWorker() {
        // The worker runs until its channel closes. Joining before the sender is dropped would
        // wait forever.
        sender_.reset();
        thread_.join();
    }
    void send(Message message) { sender_->send(std::move(message)); }
    std::vector<Clock::time_point> lookups() const {
        std::lock_guard lock(mutex_);
        return lookups_;
    }

private:
    std::optional<Sender> sender_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> lookups_;
    std::thread thread_;
};

// Only the details and the client id vary, so tests can tell presences apart by the details. There
// is a start and no end, so the activity carries a "start" time.
Presence shown(std::string details, std::string client_id = "1234567890123456789") {
    return Presence{.client_id = std::move(client_id),
                    .details = std::move(details),
                    .start_at = 1700000000000,
                    .large_image = "jar",
                    .large_text = "Whiskly",
                    .buttons = {{"whiskly.app", "https://whiskly.app"}}};
}

json command_of(const Event& event) { return json::parse(event.payload); }

std::string details_of(const Event& event) {
    // Meant for frames that set an activity: where the activity is null, as in a clearing frame,
    // value() throws because it needs an object. A missing text reads as empty.
    return command_of(event)["args"]["activity"].value("details", "");
}

TEST(PresenceWorker, first_presence_handshakes_then_sets_the_activity_with_this_pid_and_a_fresh_nonce) {
    Peer peer;
    RunningWorker worker(peer.dir());
    worker.send(shown("Focusing"));
    worker.send(shown("Paused"));
    auto events = peer.wait_events(3);
    ASSERT_GE(events.size(), 3u);

    EXPECT_EQ(events[0].opcode, opcode::handshake);
    EXPECT_EQ(events[0].payload, R"({"client_id":"1234567890123456789","v":1})");

    // Matches the whole payload, so an extra key or a different order fails. The second piece uses
    // the raw string delimiter `re` because its text contains a bracket followed by a quote, which
    // would end a plain raw string early.
    std::regex set_activity(
        R"(\{"args":\{"activity":\{"assets":\{"large_image":"jar","large_text":"Whiskly"\},)"
        R"re("buttons":\[\{"label":"whiskly.app","url":"https://whiskly.app"\}\],"details":"(\w+)",)re"
        R"("timestamps":\{"start":1700000000000\}\},"pid":)" +
        std::to_string(::getpid()) +
        R"(\},"cmd":"SET_ACTIVITY","nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
    for (size_t i : {1, 2}) {
        EXPECT_EQ(events[i].connection, 0);
        EXPECT_EQ(events[i].opcode, opcode::frame);
        EXPECT_TRUE(std::regex_match(events[i].payload, set_activity)) << events[i].payload;
    }
    EXPECT_EQ(details_of(events[1]), "Focusing");
    EXPECT_EQ(details_of(events[2]), "Paused");
    EXPECT_NE(command_of(events[1])["nonce"], command_of(events[2])["nonce"]);
    // The second presence was sent right behind the first but may not go out before the pace of 60
    // ms has passed.
    EXPECT_GE(events[2].at - events[1].at, quick.pace);
}

TEST(PresenceWorker, a_burst_after_a_send_is_delivered_once_as_its_newest_after_the_pace) {
    Peer peer;
    Timings timings = quick;
    // Long enough for the three messages below to arrive within the pause after "before".
    timings.pace = 300ms;
    RunningWorker worker(peer.dir(), timings);
    worker.send(shown("before"));
    auto sent = peer.wait_events(2);
    worker.send(shown("one"));
    worker.send(shown("two"));
    worker.send(shown("three"));
    auto events = peer.wait_events(3);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(details_of(events[2]), "three");
    // sent[1] is the activity frame of "before", since sent[0] is the handshake; the pause is
    // measured between the two activities.
    EXPECT_GE(events[2].at - sent[1].at, timings.pace);
    // A marker after the burst: nothing of the burst came between.
    worker.send(shown("marker"));
    events = peer.wait_events(4);
    // Exactly four: the handshake, "before", "three" and the marker. A late "one" or "two" would
    // make a fifth event or stand in the place of the marker.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(details_of(events[3]), "marker");
}

TEST(PresenceWorker, with_nothing_new_the_activity_is_refreshed_after_the_refresh_time) {
    Peer peer;
    Timings timings = quick;
    // Shortened from 10 s so that the repetition comes within the test. No second message is sent,
    // so the third event can only be the refresh.
    timings.refresh = 120ms;
    RunningWorker worker(peer.dir(), timings);
    worker.send(shown("Focusing"));
    auto events = peer.wait_events(3);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[2].connection, 0);
    // The same presence on the same connection, but as a new command with a nonce of its own.
    EXPECT_EQ(command_of(events[2])["args"], command_of(events[1])["args"]);
    EXPECT_NE(command_of(events[2])["nonce"], command_of(events[1])["nonce"]);
    EXPECT_GE(events[2].at - events[1].at, timings.refresh);
}

TEST(PresenceWorker, null_clears_and_closes_and_the_next_presence_handshakes_again) {
    Peer peer;
    RunningWorker worker(peer.dir());
    worker.send(shown("Focusing"));
    peer.wait_events(2);
    worker.send(std::nullopt);
    // Handshake, activity, clearing, close and hang-up make five. Waiting for them keeps "Rest"
    // from replacing the null while it is still held back by the pace.
    peer.wait_events(5);
    worker.send(shown("Rest"));
    auto events = peer.wait_events(7);
    // The first five belong to connection 0; the new handshake and "Rest" complete the seven on
    // connection 1.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[2].opcode, opcode::frame);
    EXPECT_EQ(command_of(events[2])["args"]["activity"], nullptr);
    EXPECT_EQ(command_of(events[2])["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(events[3].opcode, opcode::close);
    EXPECT_EQ(events[3].payload, "{}");
    EXPECT_EQ(events[4].opcode, -1); // shut down
    EXPECT_EQ(events[4].connection, 0);
    EXPECT_EQ(events[5].connection, 1);
    EXPECT_EQ(events[5].opcode, opcode::handshake);
    EXPECT_EQ(details_of(events[6]), "Rest");
}

TEST(PresenceWorker, a_new_client_id_closes_the_old_connection_and_handshakes_with_it) {
    Peer peer;
    RunningWorker worker(peer.dir());
    worker.send(shown("Focusing", "111"));
    peer.wait_events(2);
    worker.send(shown("Focusing", "222"));
    auto events = peer.wait_events(6);
    ASSERT_GE(events.size(), 6u);
    // The close follows the old activity directly: a change of client id sends no clearing frame
    // first.
    EXPECT_EQ(events[2].opcode, opcode::close);
    EXPECT_EQ(events[3].opcode, -1);
    EXPECT_EQ(events[4].connection, 1);
    EXPECT_EQ(events[4].payload, R"({"client_id":"222","v":1})");
    EXPECT_EQ(details_of(events[5]), "Focusing");
}

// Bad answers to the first SET_ACTIVITY: each fails the delivery with one
// log line, and the retry on a new connection delivers.
TEST(PresenceWorker, a_failed_read_is_logged_and_retried_after_the_retry_time) {
    struct Case {
        const char* name;
        Reply reply;
        const char* why;
    };
    // The announced length ff ff ff ff is 4294967295 and is refused from the header, since no
    // payload follows. The explicit size of 8 keeps the zero bytes of that header. In the UTF-8
    // case c3 opens a two-byte character, but 28 cannot continue one.
    const Case cases[] = {
        {"closed mid-header", Raw{frame_bytes(1, "{}").substr(0, 4)}, "connection closed after 4 of 8 header bytes"},
        {"never answers", Silent{}, "timed out"},
        {"announces 4 GiB", Raw{std::string("\x01\0\0\0\xff\xff\xff\xff", 8)}, "over the limit"},
        {"invalid UTF-8", Raw{frame_bytes(1, "\"\xc3\x28\"")}, "not UTF-8"},
        {"not JSON", Raw{frame_bytes(1, "{evt")}, "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Peer peer([&](int connection, const Event& frame) -> Reply {
            // Spoils only the activity on the first connection. The handshake before it and
            // everything on the next connection are answered properly, so the retry can succeed.
            if (connection == 0 && frame.opcode == opcode::frame)
                return c.reply;
            return Answer{};
        });
        RunningWorker worker(peer.dir());
        worker.send(shown("Focusing"));
        auto events = peer.wait_until([](const std::vector<Event>& seen) {
            return std::ranges::any_of(seen, [](const Event& e) { return e.connection == 1 && e.opcode == 1; });
        });
        // handshake, the failed SET_ACTIVITY, the hang-up, then all over again
        size_t retry = 0;
        // The first connection does not leave the same number of events in each case, so the retry
        // is found by its connection number and not by a fixed position.
        while (retry < events.size() && events[retry].connection == 0)
            ++retry;
        ASSERT_LT(retry + 1, events.size());
        EXPECT_EQ(events[retry].opcode, opcode::handshake);
        EXPECT_EQ(details_of(events[retry + 1]), "Focusing");
        // events[1] is the activity that went wrong, after the handshake at 0. The new handshake
        // may come 80 ms after it at the earliest.
        EXPECT_GE(events[retry].at - events[1].at, quick.retry);
        if (std::holds_alternative<Silent>(c.reply)) {
            // With no answer the worker first has to give up on the read, so the two times add up:
            // 80 ms + 80 ms = 160 ms.
            EXPECT_GE(events[retry].at - events[1].at, quick.io_bound + quick.retry);
        }
        auto lines = log.wait_lines(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("[discord] presence not delivered, retrying: "));
        EXPECT_THAT(lines[0], HasSubstr(c.why));
        // rfind from position 0 finds the text only at the very start, so this checks that the
        // line was logged at the Info level.
        EXPECT_EQ(lines[0].rfind(std::string(log::level_name(log::Level::Info)), 0), 0u) << lines[0];
    }
}

TEST(PresenceWorker, with_no_socket_anywhere_nothing_is_logged_and_it_tries_again_after_the_retry_time) {
    LogLines log;
    TempDir empty;
    RunningWorker worker(empty.path());
    worker.send(shown("Focusing"));
    auto deadline = Clock::now() + 10s;
    while (worker.lookups().size() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    auto lookups = worker.lookups();
    ASSERT_GE(lookups.size(), 3u);
    // Three lookups give two gaps to measure. An attempt asks for the variable once; a second
    // lookup within the same attempt would make a gap far too short.
    EXPECT_GE(lookups[1] - lookups[0], quick.retry);
    EXPECT_GE(lookups[2] - lookups[1], quick.retry);
    // A client that is not running is the normal case and not a failure to report, unlike the
    // broken answers above.
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(PresenceWorker, a_peer_that_never_answers_does_not_hold_up_later_presences) {
    LogLines log;
    std::atomic<bool> hung{true};
    Peer peer([&](int, const Event& frame) -> Reply {
        // The opcode is checked first, so the handshake does not use up the one silent reply;
        // exchange() then hands it to the first activity only.
        if (frame.opcode == opcode::frame && hung.exchange(false))
            return Silent{};
        return Answer{};
    });
    // The retry time is as long as the peer's own wait limit. "Paused" arriving in time therefore
    // shows that a new presence is delivered without waiting for the retry.
    RunningWorker worker(peer.dir(), Timings{.pace = 40ms, .refresh = 10s, .retry = 10s, .io_bound = 80ms});
    worker.send(shown("Focusing"));
    auto first = peer.wait_events(2);
    worker.send(shown("Paused"));
    auto events = peer.wait_events(6);
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[2].opcode, opcode::close);
    EXPECT_EQ(events[3].opcode, -1);
    EXPECT_EQ(events[4].opcode, opcode::handshake);
    EXPECT_EQ(details_of(events[5]), "Paused");
    // The worker closes the connection once the read bound of 80 ms is over, and not before.
    EXPECT_GE(events[2].at - first[1].at, 80ms);
    EXPECT_EQ(log.wait_lines(1).size(), 1u);
}

TEST(PresenceWorker, a_peer_gone_before_a_refresh_is_an_error_and_a_retry_not_a_signal) {
    LogLines log;
    Peer peer([](int connection, const Event& frame) -> Reply {
        // The first delivery is answered, then the client goes away.
        if (connection == 0 && frame.opcode == opcode::frame)
            return Raw{frame_bytes(1, "{}")};
        return Answer{};
    });
    Timings timings = quick;
    timings.refresh = 100ms;
    // Writing to a socket whose other end is gone raises SIGPIPE by default, which would end the
    // whole test process. Reaching the checks below shows that the worker got an error instead.
    RunningWorker worker(peer.dir(), timings);
    worker.send(shown("Focusing"));
    auto events = peer.wait_events(5);
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[2].opcode, -1);
    EXPECT_EQ(events[3].connection, 1);
    EXPECT_EQ(events[3].opcode, opcode::handshake);
    EXPECT_EQ(details_of(events[4]), "Focusing");
    // 100 ms until the refresh finds the connection dead and 80 ms until the retry: at least 180
    // ms after the first activity.
    EXPECT_GE(events[3].at - events[1].at, timings.refresh + timings.retry);
    auto lines = log.wait_lines(1);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("[discord] presence not delivered, retrying: "));
}

TEST(PresenceWorker, ends_when_the_channel_closes_and_closes_its_connection) {
    Peer peer;
    {
        // Leaving this block drops the sender and joins the worker, so by then it has written its
        // last frame and the peer only needs to read it.
        RunningWorker worker(peer.dir());
        worker.send(shown("Focusing"));
        peer.wait_events(2);
    }
    auto events = peer.wait_events(4);
    // Handshake, activity, close and hang-up; the end of the channel sends no clearing frame.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].opcode, opcode::close);
    EXPECT_EQ(events[3].opcode, -1);
}

// ---------------------------------------------------------------------------
// The command.

size_t threads_named(std::string_view name) {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name;
    }
    return count;
}

TEST(PresenceCommand, two_first_calls_at_once_start_one_worker_thread) {
    // Needs a process in which the command has not been called yet, because the thread stays once
    // it has been started.
    ASSERT_EQ(threads_named(thread_name), 0u);
    // Both threads wait here until the other has arrived, so that the two first calls fall as
    // close together as possible.
    std::barrier start(2);
    auto first_call = [&] {
        start.arrive_and_wait();
        EXPECT_TRUE(discord_presence_set(std::nullopt));
    };
    std::thread a(first_call);
    std::thread b(first_call);
    a.join();
    b.join();
    // The name may appear a little after the calls have returned, so the first sighting is waited
    // for before the threads are counted.
    auto deadline = Clock::now() + 10s;
    while (threads_named(thread_name) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(threads_named(thread_name), 1u);
    // A later call has to reuse the running thread, so the count stays at 1.
    EXPECT_TRUE(discord_presence_set(std::nullopt));
    EXPECT_EQ(threads_named(thread_name), 1u);
}

} // namespace
