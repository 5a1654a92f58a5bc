// Load for whiskly-server on loopback. Prints one JSON object.
//
//   service_load --port P --secret S --label L --server-pid PID
//                [--pairings N] [--concurrency C] [--sockets N] [--pushes K] [--threads T]
//   service_load --port A --fanout-port B --secret S --label L [--fanouts N]
//
// The first form: pairing round trips over HTTP, then many joined channel
// sockets pushing at once, with throughput, latency percentiles and the
// service's memory per socket.
//
// A pairing round trip is what a computer and a phone do to sign the computer
// in: start, lookup, approve, poll. Each worker plays both sides on its own
// keep-alive connections, with a phone that signed in as a guest once.
//
// The channel part opens every socket as its own guest (so no per-user cap
// applies), joins "user:{id}", waits until all are joined, reads the
// service's resident memory, then every socket sends K pushes one after the
// other and times each reply. The sockets are spread over T client threads,
// each with its own event loop, so that the client's own work is not what
// the figure measures; the service logs its own share (from reading a push
// to writing its answer) when it stops.
//
// The second form measures an event's way from one node to another sharing
// one PostgreSQL database: N guests sign in on node A, each joins a socket on
// node B, and then, one guest at a time, a sign-out on A is timed until B's
// socket hears "session_terminated".
//
//   service_load --port P --secret S --label L --sync-users N [--sync-batches K] [--threads T]
//
// The third form is the habit sync: N users, each with two devices (two
// sockets joined with the sync's extras) and 8 habits. The two devices of a
// user take turns: one pushes a batch of 25 ticks, and the time from its
// answer until the other device's delta of that seq arrives is the
// convergence; users run at once, spread over T client threads. Ops applied
// per second counts the ticks the answers said were applied. Then one more
// user's habits get 416 days of ticks each and a device joins afresh, K
// times, timing the join's reply with its whole state. Then N more users,
// one socket each, run K wallet rounds (earn, three claims, snapshot: what a
// device sends after a change) and buy four pieces, each timed.

#include <utility> // before asio: its coroutine support uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    unsigned short port = 0;
    std::string secret;
    std::string label;
    int server_pid = 0;
    int pairings = 2000;
    int concurrency = 16;
    int sockets = 1000;
    int pushes = 20;
    int threads = 4;
    unsigned short fanout_port = 0;
    int fanouts = 300;
    int sync_users = 0;
    int sync_batches = 10;
};

std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string random_device_id() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string signature(const Options& options, const std::string& device_id) {
    std::string message = options.label + "\n" + device_id;
    unsigned char digest[32];
    unsigned int size = sizeof digest;
    HMAC(EVP_sha256(), options.secret.data(), int(options.secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
    return hex(digest, size);
}

json sign_in_fields(const std::string& device_id, const char* model) {
    return {{"deviceId", device_id},
            {"platform", "web"},
            {"clientToday", "2026-12-21"},
            {"device", {{"model", model}, {"appVersion", "bench"}, {"locale", "en"}}}};
}

struct Reply {
    unsigned status;
    json body;
};

// One keep-alive HTTP connection.
class HttpConnection {
public:
    HttpConnection(asio::any_io_executor executor, unsigned short port)
        : stream_(executor), port_(port) {}

    awaitable<Reply> request(http::verb method, const std::string& target,
                                                  const json& body, const std::string& token = {},
                                                  const std::string& signature = {}) {
        if (!stream_.socket().is_open()) {
            co_await stream_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                                           use_awaitable);
            stream_.socket().set_option(tcp::no_delay(true));
        }
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::accept, "application/json");
        request.set(http::field::content_type, "application/json");
        if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
        if (!signature.empty()) request.set("x-signature", signature);
        request.body() = body.dump();
        request.prepare_payload();
        co_await http::async_write(stream_, request, use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream_, buffer_, response, use_awaitable);
        if (!response.keep_alive()) stream_.socket().close();
        json parsed = json::parse(response.body(), nullptr, false);
        co_return Reply{response.result_int(), std::move(parsed)};
    }

private:
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    unsigned short port_;
};

struct Guest {
    std::string token;
    std::string user_id;
};

awaitable<Guest> sign_in_as_guest(HttpConnection& connection, const Options& options) {
    auto device_id = random_device_id();
    Reply reply = co_await connection.request(http::verb::post, "/v1/auth/anonymous",
                                              sign_in_fields(device_id, "Bench phone"), {},
                                              signature(options, device_id));
    if (reply.status != 200 || !reply.body.is_object() || !reply.body.contains("token"))
        throw std::runtime_error("guest sign-in answered " + std::to_string(reply.status) + " " +
                                 reply.body.dump());
    co_return Guest{reply.body["token"].get<std::string>(),
                    reply.body["account"]["userId"].get<std::string>()};
}

const json& expect_ok(const Reply& reply, const char* step) {
    if (reply.status != 200)
        throw std::runtime_error(std::string(step) + " answered " + std::to_string(reply.status) +
                                 " " + reply.body.dump());
    return reply.body;
}

// JSON is built outside coroutine bodies where braces would be needed: g++ 12
// mishandles initializer lists that live across a co_await.
json object_with(const char* key, const json& value) {
    json object = json::object();
    object[key] = value;
    return object;
}

json join_frame(const std::string& topic) {
    return json::array(
        {"1", "1", topic, "phx_join", {{"deviceId", random_device_id()}, {"platform", "web"}}});
}

json push_frame(const std::string& topic, const std::string& ref) {
    return json::array({"1", ref, topic, "op",
                        {{"opId", ref}, {"type", "bench.ping"}, {"data", json::object()}}});
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

awaitable<void> pairing_worker(const Options& options, int rounds, std::vector<double>& latencies) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection computer(executor, options.port), phone(executor, options.port);
    Guest owner = co_await sign_in_as_guest(phone, options);
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        Reply started = co_await computer.request(http::verb::post, "/v1/auth/pair/start",
                                                  sign_in_fields(random_device_id(), "Computer"));
        const json& pairing = expect_ok(started, "pair/start");
        json code = object_with("code", pairing["code"]);
        expect_ok(co_await phone.request(http::verb::post, "/v1/auth/pair/lookup", code,
                                         owner.token),
                  "pair/lookup");
        expect_ok(co_await phone.request(http::verb::post, "/v1/auth/pair/approve", code,
                                         owner.token),
                  "pair/approve");
        json poll = object_with("pairId", pairing["pairId"]);
        poll["pollSecret"] = pairing["pollSecret"];
        Reply polled = co_await computer.request(http::verb::post, "/v1/auth/pair/poll", poll);
        if (expect_ok(polled, "pair/poll").value("status", "") != "approved")
            throw std::runtime_error("pair/poll after approval said " + polled.body.dump());
        latencies.push_back(ms_since(start));
    }
}

using Socket = websocket::stream<beast::tcp_stream>;

struct ChannelClient {
    std::unique_ptr<Socket> socket;
    std::string topic;
    beast::flat_buffer buffer;
    int next_ref = 2;
};

awaitable<json> read_frame(ChannelClient& client) {
    client.buffer.clear();
    co_await client.socket->async_read(client.buffer, use_awaitable);
    co_return json::parse(beast::buffers_to_string(client.buffer.data()));
}

// Reads until the reply to `ref` arrives; server events in between are skipped.
awaitable<json> await_reply(ChannelClient& client, const std::string& ref) {
    for (;;) {
        json frame = co_await read_frame(client);
        if (frame.is_array() && frame.size() == 5 && frame[1] == ref && frame[3] == "phx_reply")
            co_return frame[4];
    }
}

// Opens a socket on `port` for `guest`, aimed at the guest's topic; joining is the caller's.
awaitable<void> open_socket(unsigned short port, const Guest& guest, ChannelClient& client) {
    auto executor = co_await asio::this_coro::executor;
    client.socket = std::make_unique<Socket>(executor);
    co_await beast::get_lowest_layer(*client.socket)
        .async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), use_awaitable);
    // Small frames one after another: without this, each waits for the
    // acknowledgement of the one before.
    beast::get_lowest_layer(*client.socket).socket().set_option(tcp::no_delay(true));
    beast::get_lowest_layer(*client.socket).expires_never();
    co_await client.socket->async_handshake(
        "127.0.0.1", "/socket/websocket?token=" + guest.token + "&vsn=2.0.0", use_awaitable);
    client.socket->text(true);
    client.topic = "user:" + guest.user_id;
}

// Joins a socket on `port` for `guest`.
awaitable<void> join_channel(unsigned short port, const Guest& guest, ChannelClient& client) {
    co_await open_socket(port, guest, client);
    json join = join_frame(client.topic);
    co_await client.socket->async_write(asio::buffer(join.dump()), use_awaitable);
    json reply = co_await await_reply(client, "1");
    if (reply.value("status", "") != "ok")
        throw std::runtime_error("join refused: " + reply.dump());
}

awaitable<void> open_channel(const Options& options, ChannelClient& client) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection http_connection(executor, options.port);
    Guest guest = co_await sign_in_as_guest(http_connection, options);
    co_await join_channel(options.port, guest, client);
}

awaitable<void> push_many(const Options& options, ChannelClient& client,
                          std::vector<double>& latencies) {
    for (int i = 0; i < options.pushes; ++i) {
        auto ref = std::to_string(client.next_ref++);
        json push = push_frame(client.topic, ref);
        auto start = Clock::now();
        co_await client.socket->async_write(asio::buffer(push.dump()), use_awaitable);
        json reply = co_await await_reply(client, ref);
        if (!reply.contains("status"))
            throw std::runtime_error("a push got a reply without status: " + reply.dump());
        if (reply.contains("response") && reply["response"].is_object() &&
            reply["response"].value("code", "") == "RATE_LIMITED")
            throw std::runtime_error("the service rate-limited the bench: lift its limits");
        latencies.push_back(ms_since(start));
    }
}

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

json summary(std::vector<double>& latencies, double seconds) {
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    return {{"count", latencies.size()},
            {"seconds", seconds},
            {"per_second", seconds > 0 ? double(latencies.size()) / seconds : 0.0},
            {"p50_ms", at(0.50)},
            {"p99_ms", at(0.99)}};
}

// Runs the coroutines to completion on one thread; the first failure stops the run.
template <typename Make>
void run_all(int count, Make make) {
    asio::io_context io;
    std::exception_ptr failure;
    for (int i = 0; i < count; ++i)
        asio::co_spawn(io, make(i), [&](std::exception_ptr error) {
            if (error && !failure) {
                failure = error;
                io.stop();
            }
        });
    io.run();
    if (failure) std::rethrow_exception(failure);
}

// Runs `work(io, index)` for every one of `count` event loops, each on a
// thread of its own, until each loop is out of work; rethrows the first
// failure of any coroutine that `work` spawned with `on_done`.
template <typename Work>
void run_threads(std::vector<std::unique_ptr<asio::io_context>>& loops, Work work) {
    std::mutex mutex;
    std::exception_ptr failure;
    auto on_done = [&](std::exception_ptr error) {
        if (!error) return;
        std::lock_guard lock(mutex);
        if (!failure) failure = error;
        for (auto& loop : loops) loop->stop();
    };
    for (size_t i = 0; i < loops.size(); ++i) {
        loops[i]->restart();
        work(*loops[i], i, on_done);
    }
    std::vector<std::thread> threads;
    for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
    for (auto& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

json channel_pushes(const Options& options) {
    // Each thread's sockets live in its own loop for both phases, so they
    // stay open between them.
    const size_t thread_count = size_t(std::max(1, options.threads));
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (size_t i = 0; i < thread_count; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    std::vector<ChannelClient> clients(size_t(options.sockets));
    const auto mine = [&](size_t thread, auto each) {
        for (size_t i = thread; i < clients.size(); i += thread_count) each(i);
    };

    long before = resident_kib(options.server_pid);
    run_threads(loops, [&](asio::io_context& io, size_t thread, auto on_done) {
        mine(thread, [&](size_t i) { asio::co_spawn(io, open_channel(options, clients[i]), on_done); });
    });
    long after = resident_kib(options.server_pid);

    std::vector<std::vector<double>> per_socket(clients.size());
    auto start = Clock::now();
    run_threads(loops, [&](asio::io_context& io, size_t thread, auto on_done) {
        mine(thread, [&](size_t i) {
            asio::co_spawn(io, push_many(options, clients[i], per_socket[i]), on_done);
        });
    });
    double push_seconds = ms_since(start) / 1000.0;
    std::vector<double> pushes;
    for (auto& socket : per_socket) pushes.insert(pushes.end(), socket.begin(), socket.end());
    json result;
    result["pushes"] = summary(pushes, push_seconds);
    result["pushes"]["sockets"] = options.sockets;
    result["pushes"]["client_threads"] = thread_count;
    result["memory"] = {{"rss_before_kib", before},
                        {"rss_joined_kib", after},
                        {"kib_per_socket", before > 0 && after > 0
                                               ? double(after - before) / options.sockets
                                               : -1.0}};
    return result;
}

// One guest's sign-out on node A, timed until node B's socket hears of it.
// The socket's read is started first: the event may well arrive before A's
// own answer does.
awaitable<void> fan_out_one(HttpConnection& a, const Guest& guest, ChannelClient& on_b,
                            std::vector<double>& latencies) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer heard(executor, asio::steady_timer::time_point::max());
    std::optional<Clock::time_point> heard_at;
    std::string failure;
    on_b.buffer.clear();
    on_b.socket->async_read(on_b.buffer, [&](boost::system::error_code ec, size_t) {
        if (ec) failure = ec.message();
        else heard_at = Clock::now();
        heard.cancel();
    });
    auto start = Clock::now();
    expect_ok(co_await a.request(http::verb::post, "/v1/auth/logout", json::object(), guest.token),
              "auth/logout");
    if (!heard_at && failure.empty()) {
        boost::system::error_code ignored;
        co_await heard.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
    if (!heard_at) throw std::runtime_error("node B's socket failed: " + failure);
    json frame = json::parse(beast::buffers_to_string(on_b.buffer.data()), nullptr, false);
    if (!frame.is_array() || frame.size() != 5 || frame[3] != "session_terminated")
        throw std::runtime_error("node B's socket heard " + frame.dump() + " instead");
    latencies.push_back(std::chrono::duration<double, std::milli>(*heard_at - start).count());
}

awaitable<void> fan_out(const Options& options, std::vector<double>& latencies) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection a(executor, options.port);
    std::vector<Guest> guests;
    std::vector<ChannelClient> on_b(size_t(options.fanouts));
    for (auto& client : on_b) {
        guests.push_back(co_await sign_in_as_guest(a, options));
        co_await join_channel(options.fanout_port, guests.back(), client);
    }
    for (size_t i = 0; i < on_b.size(); ++i) co_await fan_out_one(a, guests[i], on_b[i], latencies);
}

// The habit sync -------------------------------------------------------------

constexpr int sync_habits = 8;
constexpr int sync_batch_ops = 25;
constexpr int64_t day_ms = 86'400'000;

int64_t wall_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utc_day(int64_t ms) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(ms / day_ms))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

std::string hlc(int64_t wall, int counter, const std::string& node) {
    char text[32];
    std::snprintf(text, sizeof text, "%013lld:%04x:%s", (long long)wall, counter & 0xffff, node.c_str());
    return text;
}

// One device of a sync user.
struct Device {
    ChannelClient client;
    std::string node;
    int counter = 0;
};

json sync_join_frame(const std::string& topic, const std::string& today) {
    json extras = {{"protocol", 3}, {"sinceSeq", nullptr}, {"hlc", hlc(wall_now(), 0, "aaaaaa")}};
    return json::array({"1", "1", topic, "phx_join",
                        {{"deviceId", random_device_id()}, {"platform", "web"}, {"clientToday", today},
                         {"sync", extras}}});
}

// Reads frames until one satisfies `wanted`; returns it.
template <typename Wanted>
awaitable<json> await_frame(ChannelClient& client, Wanted wanted) {
    for (;;) {
        json frame = co_await read_frame(client);
        if (frame.is_array() && frame.size() == 5 && wanted(frame)) co_return frame;
    }
}

awaitable<json> join_sync(unsigned short port, const Guest& guest, ChannelClient& client, const std::string& today) {
    co_await open_socket(port, guest, client);
    json join = sync_join_frame(client.topic, today);
    co_await client.socket->async_write(asio::buffer(join.dump()), use_awaitable);
    json reply = co_await await_reply(client, "1");
    if (reply.value("status", "") != "ok" || !reply["response"].contains("sync"))
        throw std::runtime_error("sync join refused: " + reply.dump());
    co_return reply["response"]["sync"];
}

json batch_frame(const std::string& topic, const std::string& ref, const json& ops) {
    return json::array({"1", ref, topic, "ops", object_with("ops", ops)});
}

// Pushes `ops` as one batch; the answer's response.
awaitable<json> push_batch(Device& device, const json& ops) {
    auto ref = std::to_string(device.client.next_ref++);
    json frame = batch_frame(device.client.topic, ref, ops);
    co_await device.client.socket->async_write(asio::buffer(frame.dump()), use_awaitable);
    json reply = co_await await_reply(device.client, ref);
    if (reply.value("status", "") != "ok")
        throw std::runtime_error("a sync batch was refused: " + reply.dump());
    co_return reply["response"];
}

awaitable<void> await_delta(ChannelClient& client, int64_t seq) {
    co_await await_frame(client, [&](const json& frame) {
        return frame[3] == "delta" && frame[4].value("seq", int64_t(0)) >= seq;
    });
}

json habit_fields(int i) {
    return {{"createdAt", "2026-01-01T08:00:00.000Z"}, {"name", "Habit " + std::to_string(i)}, {"icon", "water"},
            {"color", "accent"}, {"schedule", object_with("type", "daily")}};
}

struct SyncFigures {
    std::vector<double> convergence;
    std::vector<double> batches;
    int64_t applied = 0;
    std::vector<double> wallet_rounds;
    std::vector<double> purchases;
    int64_t charged = 0;
};

// The wallet ----------------------------------------------------------------

const char* const wallet_keepsakes[] = {"first_habit", "habits_10", "first_focus"};
const char* const wallet_pieces[] = {"wall@sage", "wall@sky", "wall@blush", "wall@sand"};

json wallet_op_frame(const std::string& topic, const std::string& ref, const std::string& op_id,
                     const std::string& type, const json& data) {
    json op = json::object();
    op["opId"] = op_id;
    op["type"] = type;
    op["data"] = data;
    return json::array({"1", ref, topic, "op", op});
}

json earn_data(int beans, const std::string& today) {
    json days = json::object();
    days[today] = beans;
    json data = object_with("days", days);
    data["clientToday"] = today;
    return data;
}

json claim_data(const char* keepsake, const std::string& today) {
    json data = object_with("kind", "milestone");
    data["key"] = keepsake;
    data["day"] = today;
    return data;
}

json purchase_data(const char* item) {
    json data = object_with("itemId", item);
    data["expectedPrice"] = 120;
    return data;
}

// One "op" push; its answer's response, or a failure when it was refused.
awaitable<json> push_op(Device& device, const std::string& op_id, const std::string& type, const json& data) {
    auto ref = std::to_string(device.client.next_ref++);
    json frame = wallet_op_frame(device.client.topic, ref, op_id, type, data);
    co_await device.client.socket->async_write(asio::buffer(frame.dump()), use_awaitable);
    json reply = co_await await_reply(device.client, ref);
    if (reply.value("status", "") != "ok")
        throw std::runtime_error("a wallet request was refused: " + reply.dump());
    co_return reply["response"];
}

awaitable<void> wallet_user(const Options& options, Device& device, const std::string& today, SyncFigures& figures) {
    for (int r = 0; r < options.sync_batches; ++r) {
        auto start = Clock::now();
        const std::string round = device.node + std::to_string(r);
        co_await push_op(device, "e" + round, "earn", earn_data(70 * (r + 1), today));
        for (const char* keepsake : wallet_keepsakes)
            co_await push_op(device, std::string("bonus:") + keepsake + ":" + today, "claim", claim_data(keepsake, today));
        co_await push_op(device, "s" + round, "snapshot", json::object());
        figures.wallet_rounds.push_back(ms_since(start));
    }
    for (const char* piece : wallet_pieces) {
        auto start = Clock::now();
        json answer = co_await push_op(device, std::string("buy-") + piece, "purchase", purchase_data(piece));
        figures.purchases.push_back(ms_since(start));
        if (answer.value("status", "") == "ok" && answer.value("charged", 0) > 0) ++figures.charged;
    }
}

// The wallet part runs after the habit sync's, each user on one socket of
// its own, so neither part's figures carry the other's load.
awaitable<void> wallet_only_user(const Options& options, SyncFigures& figures) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection connection(executor, options.port);
    Guest guest = co_await sign_in_as_guest(connection, options);
    const std::string today = utc_day(wall_now());
    Device device;
    device.node = "aaaaaa";
    co_await join_sync(options.port, guest, device.client, today);
    co_await wallet_user(options, device, today, figures);
    co_await device.client.socket->async_close(websocket::close_code::normal, use_awaitable);
}

// The batches, built outside the coroutines (see object_with above).
json create_ops(const std::string& prefix, int64_t now) {
    json ops = json::array();
    for (int i = 0; i < sync_habits; ++i) {
        json data = {{"habitId", prefix + std::to_string(i)}, {"fields", habit_fields(i)}, {"hlc", hlc(now, i, "aaaaaa")}};
        ops.push_back({{"opId", "o_" + prefix + std::to_string(i)}, {"type", "habit.create"}, {"data", data}});
    }
    return ops;
}

// 25 ticks over the habits and the last 400 days, alternating between
// ticking and unticking on each pass, each with a newer clock.
json tick_ops(Device& pusher, int& op_number, int64_t today_ms) {
    json ops = json::array();
    for (int i = 0; i < sync_batch_ops; ++i, ++op_number) {
        const int habit = op_number % sync_habits;
        const int back = (op_number / sync_habits) % 400;
        json data = {{"habitId", "h-bench-" + std::to_string(habit)},
                     {"day", utc_day(today_ms - back * day_ms)},
                     {"done", (op_number / (sync_habits * 400)) % 2 == 0},
                     {"hlc", hlc(wall_now(), pusher.counter++, pusher.node)}};
        ops.push_back({{"opId", "o_" + pusher.node + std::to_string(op_number)}, {"type", "habit.tick"}, {"data", data}});
    }
    return ops;
}

// 8 habits, each ticked on the 416 days up to today.
json full_ops(int64_t now) {
    const std::string bits(52, char(0xff));
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string encoded;
    for (size_t i = 0; i < bits.size(); i += 3) {
        const size_t left = bits.size() - i;
        const unsigned n = (unsigned(uint8_t(bits[i])) << 16) | (left > 1 ? unsigned(uint8_t(bits[i + 1])) << 8 : 0) |
                           (left > 2 ? unsigned(uint8_t(bits[i + 2])) : 0);
        encoded += b64[(n >> 18) & 63];
        encoded += b64[(n >> 12) & 63];
        if (left > 1) encoded += b64[(n >> 6) & 63];
        if (left > 2) encoded += b64[n & 63];
    }
    json ops = create_ops("h-full-", now);
    json backfill = json::object();
    for (int i = 0; i < sync_habits; ++i)
        backfill["h-full-" + std::to_string(i)] = {{"from", utc_day(now - 415 * day_ms)}, {"b", encoded}};
    ops.push_back({{"opId", "o_full_backfill"}, {"type", "progress.backfill"}, {"data", object_with("habits", backfill)}});
    return ops;
}

awaitable<void> sync_user(const Options& options, std::vector<Device>& devices, SyncFigures& figures) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection connection(executor, options.port);
    Guest guest = co_await sign_in_as_guest(connection, options);
    const std::string today = utc_day(wall_now());
    devices[0].node = "aaaaaa";
    devices[1].node = "bbbbbb";
    for (auto& device : devices) co_await join_sync(options.port, guest, device.client, today);

    json created = co_await push_batch(devices[0], create_ops("h-bench-", wall_now()));
    co_await await_delta(devices[1].client, created["seq"].get<int64_t>());

    const int64_t today_ms = wall_now() / day_ms * day_ms;
    int op_number = 0;
    for (int b = 0; b < 2 * options.sync_batches; ++b) {
        Device& pusher = devices[size_t(b % 2)];
        Device& other = devices[size_t(1 - b % 2)];
        json ops = tick_ops(pusher, op_number, today_ms);
        auto start = Clock::now();
        json answer = co_await push_batch(pusher, ops);
        auto answered = Clock::now();
        figures.batches.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
        for (const auto& result : answer["results"])
            if (result.value("status", "") == "applied") ++figures.applied;
        co_await await_delta(other.client, answer["seq"].get<int64_t>());
        figures.convergence.push_back(ms_since(answered));
    }
    for (auto& device : devices) co_await device.client.socket->async_close(websocket::close_code::normal, use_awaitable);
}

// One user with 8 habits of 416 ticked days each; a fresh device's join,
// timed `times` times.
awaitable<void> full_joins(const Options& options, int times, std::vector<double>& latencies, size_t& bytes) {
    auto executor = co_await asio::this_coro::executor;
    HttpConnection connection(executor, options.port);
    Guest guest = co_await sign_in_as_guest(connection, options);
    const int64_t now = wall_now();
    const std::string today = utc_day(now);
    Device device;
    device.node = "aaaaaa";
    co_await join_sync(options.port, guest, device.client, today);
    co_await push_batch(device, full_ops(now));
    co_await device.client.socket->async_close(websocket::close_code::normal, use_awaitable);
    for (int i = 0; i < times; ++i) {
        ChannelClient fresh;
        auto start = Clock::now();
        json state = co_await join_sync(options.port, guest, fresh, today);
        latencies.push_back(ms_since(start));
        bytes = state.dump().size();
        co_await fresh.socket->async_close(websocket::close_code::normal, use_awaitable);
    }
}

json sync_load(const Options& options) {
    const size_t thread_count = size_t(std::max(1, options.threads));
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (size_t i = 0; i < thread_count; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::vector<Device>> users(size_t(options.sync_users));
    for (auto& devices : users) devices.resize(2);
    std::vector<SyncFigures> figures(thread_count);
    auto start = Clock::now();
    run_threads(loops, [&](asio::io_context& io, size_t thread, auto on_done) {
        for (size_t i = thread; i < users.size(); i += thread_count)
            asio::co_spawn(io, sync_user(options, users[i], figures[thread]), on_done);
    });
    const double seconds = ms_since(start) / 1000.0;
    std::vector<SyncFigures> wallet_figures(thread_count);
    auto wallet_start = Clock::now();
    run_threads(loops, [&](asio::io_context& io, size_t thread, auto on_done) {
        for (size_t i = thread; i < users.size(); i += thread_count)
            asio::co_spawn(io, wallet_only_user(options, wallet_figures[thread]), on_done);
    });
    const double wallet_seconds = ms_since(wallet_start) / 1000.0;
    SyncFigures all;
    for (auto& f : wallet_figures) {
        all.wallet_rounds.insert(all.wallet_rounds.end(), f.wallet_rounds.begin(), f.wallet_rounds.end());
        all.purchases.insert(all.purchases.end(), f.purchases.begin(), f.purchases.end());
        all.charged += f.charged;
    }
    for (auto& f : figures) {
        all.convergence.insert(all.convergence.end(), f.convergence.begin(), f.convergence.end());
        all.batches.insert(all.batches.end(), f.batches.begin(), f.batches.end());
        all.applied += f.applied;
    }
    json result;
    result["users"] = options.sync_users;
    result["devices_per_user"] = 2;
    result["ops_per_batch"] = sync_batch_ops;
    result["batches"] = summary(all.batches, seconds);
    result["ops_applied"] = all.applied;
    result["ops_applied_per_second"] = seconds > 0 ? double(all.applied) / seconds : 0.0;
    result["convergence"] = summary(all.convergence, seconds);
    result["wallet_rounds"] = summary(all.wallet_rounds, wallet_seconds);
    result["purchases"] = summary(all.purchases, wallet_seconds);
    result["purchases_charged"] = all.charged;

    std::vector<double> joins;
    size_t bytes = 0;
    run_all(1, [&](int) { return full_joins(options, 20, joins, bytes); });
    result["full_join"] = summary(joins, 0);
    result["full_join"]["habits"] = sync_habits;
    result["full_join"]["days"] = 416;
    result["full_join"]["bytes"] = bytes;
    return result;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--port") options.port = (unsigned short)std::stoi(value);
        else if (name == "--secret") options.secret = value;
        else if (name == "--label") options.label = value;
        else if (name == "--server-pid") options.server_pid = std::stoi(value);
        else if (name == "--pairings") options.pairings = std::stoi(value);
        else if (name == "--concurrency") options.concurrency = std::stoi(value);
        else if (name == "--sockets") options.sockets = std::stoi(value);
        else if (name == "--pushes") options.pushes = std::stoi(value);
        else if (name == "--threads") options.threads = std::stoi(value);
        else if (name == "--fanout-port") options.fanout_port = (unsigned short)std::stoi(value);
        else if (name == "--fanouts") options.fanouts = std::stoi(value);
        else if (name == "--sync-users") options.sync_users = std::stoi(value);
        else if (name == "--sync-batches") options.sync_batches = std::stoi(value);
        else throw std::runtime_error("unknown option " + name);
    }
    if (options.port == 0 || options.secret.empty() || options.label.empty())
        throw std::runtime_error("--port, --secret and --label are required");
    return options;
}

} // namespace

int main(int argc, char** argv) try {
    Options options = parse(argc, argv);
    json result;

    if (options.sync_users > 0) {
        result["sync"] = sync_load(options);
        std::cout << result.dump() << "\n";
        return 0;
    }

    if (options.fanout_port != 0) {
        std::vector<double> latencies;
        auto start = Clock::now();
        run_all(1, [&](int) { return fan_out(options, latencies); });
        result["fanout"] = summary(latencies, ms_since(start) / 1000.0);
        std::cout << result.dump() << "\n";
        return 0;
    }

    std::vector<std::vector<double>> per_worker(size_t(options.concurrency));
    auto start = Clock::now();
    run_all(options.concurrency, [&](int i) {
        int rounds = options.pairings / options.concurrency +
                     (i < options.pairings % options.concurrency ? 1 : 0);
        return pairing_worker(options, rounds, per_worker[size_t(i)]);
    });
    double pairing_seconds = ms_since(start) / 1000.0;
    std::vector<double> pairing;
    for (auto& worker : per_worker) pairing.insert(pairing.end(), worker.begin(), worker.end());
    result["pairing"] = summary(pairing, pairing_seconds);
    result["pairing"]["concurrency"] = options.concurrency;
    result.update(channel_pushes(options));
    std::cout << result.dump() << "\n";
    return 0;
} catch (const std::exception& error) {
    std::cerr << "service_load: " << error.what() << "\n";
    return 1;
}
