// The channel rules of one socket, fed frame by frame without a network:
// joins and refusals, pushes and op handlers, leaving, the rate budget, the
// per-user socket cap and the end of a revoked session.

#include "realtime/channel.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

using namespace whiskly::server;
using namespace whiskly::server::realtime;
using nlohmann::json;

namespace {

// Stands in for the connection that the hub talks to. It only writes down what it is told, so a
// test that wants the frames a socket would send has to hand the same word to the Channel itself.
struct RecordingPeer : Peer {
    std::vector<std::string> ended;
    std::vector<Event> events;
    int catch_ups = 0;
    void session_ended(std::string reason) override { ended.push_back(std::move(reason)); }
    // Copies the event out of the shared pointer, so the tests can compare whole events by value.
    void event(std::shared_ptr<const Event> event) override { events.push_back(*event); }
    void catch_up() override { ++catch_ups; }
};

// Tokens "a1" and "a2" are two sessions of user a, "b" is user b's; "gone"
// is revoked and "down" meets a failing store.
struct Rig {
    // The hub takes its cap when it is built, so a test has to set `max_sockets_per_user` in the
    // options it passes in; changing `options` afterwards would not reach it through this
    // constructor.
    explicit Rig(Options o = {}) : options(o), hub(o.max_sockets_per_user) {
        // Hands its context back, so a reply shows which user and op id the channel gave the
        // handler.
        ops.add("echo", [](const OpContext& context, const json& data) -> OpResult {
            return json{{"user", context.user_id}, {"opId", context.op_id}, {"data", data}};
        });
        ops.add("room.signal", [](const OpContext&, const json&) -> OpResult { return json::object(); });
        // The two ways a handler can fail: this one returns an error, whose code reaches the
        // client unchanged, while "boom" throws, which the client sees as INTERNAL.
        ops.add("missing", [](const OpContext&, const json&) -> OpResult {
            return std::unexpected(OpError{"ITEM_NOT_FOUND", "no such item"});
        });
        ops.add("boom", [](const OpContext&, const json&) -> OpResult { throw std::runtime_error("boom"); });
        // A batch is its handler's whole: this one takes echoes only.
        ops.set_batch([](const OpContext& context, const json& list) -> OpResult {
            json ids = json::array();
            for (const auto& op : list) {
                if (!op.is_object() || op.value("type", "") != "echo")
                    return std::unexpected(OpError{"BAD_REQUEST", "echoes only", op.value("opId", "")});
                ids.push_back(op["opId"]);
            }
            return json{{"user", context.user_id}, {"opIds", ids}};
        });
    }

    // The token check the channel calls. The result is settled before `after_check` runs, so a
    // hook that revokes the token still leaves this caller with the older answer, which is how a
    // test places a change between the check and what follows it.
    std::expected<Identity, Refusal> check(std::string_view token) {
        ++checks;
        auto result = lookup(token);
        if (after_check)
            after_check();
        return result;
    }
    // The order matters: a failing store answers Unavailable before anything else is looked at,
    // then a revoked token is refused even though it is still in `live`, and last come the unknown
    // ones.
    std::expected<Identity, Refusal> lookup(std::string_view token) const {
        static const std::map<std::string, Identity, std::less<>> live = {
            {"a1", {"a", "s-a1"}}, {"a2", {"a", "s-a2"}}, {"b", {"b", "s-b"}}};
        if (token == "down" || store_down)
            return std::unexpected(Refusal::Unavailable);
        if (revoked.contains(std::string(token)))
            return std::unexpected(Refusal::Unauthorized);
        const auto found = live.find(token);
        if (found == live.end())
            return std::unexpected(Refusal::Unauthorized);
        return found->second;
    }

    Options options;
    Hub hub;
    OpRegistry ops;
    // Milliseconds. The clock stands still unless a test adds to it, so the rate window can be
    // tested to the millisecond.
    int64_t now = 1'714'564'800'000;
    int checks = 0;
    // Holds tokens, not session ids: revoking session s-a1 in the store means inserting "a1" here,
    // while the hub is told "s-a1".
    std::set<std::string> revoked{"gone"};
    bool store_down = false;
    std::function<void()> after_check;
    // Declared last because it is built from the members above. Its lambdas keep `this`, so a Rig
    // must stay where it was made and outlive the clients that use it; the tests declare it before
    // them.
    Services services{[this](std::string_view token) { return check(token); }, hub, ops,
                      [this] { return now; }, options};
};

// One socket: its channel and what it has sent.
struct Client {
    // The peer is declared before the channel, so it exists when the channel's constructor is
    // given it.
    Client(Rig& rig, std::string token)
        : peer(std::make_shared<RecordingPeer>()),
          channel(std::make_unique<Channel>(rig.services, std::move(token), peer.get(), peer)) {}

    // Sends a frame; returns the frames sent back, keeping a close aside.
    std::vector<json> send(const json& frame) { return take(channel->receive(frame.dump())); }
    // Sets `close` anew on each call, so it tells of the latest output only: a test has to look at
    // it before it sends the next frame.
    std::vector<json> take(const Output& out) {
        std::vector<json> frames;
        for (const auto& text : out.frames)
            frames.push_back(json::parse(text));
        close = out.close;
        return frames;
    }
    // The reply payload of a single-frame answer.
    json only(const std::vector<json>& frames) {
        EXPECT_EQ(frames.size(), 1u) << json(frames).dump();
        return frames.empty() ? json() : frames.back()[4];
    }
    // The ref serves as the join ref too. Later pushes have to quote it, and the default "1"
    // matches the default of `push`.
    json join(const std::string& topic, const std::string& ref = "1") {
        return only(send({ref, ref, topic, "phx_join", json::object()}));
    }
    json push(const std::string& topic, const std::string& event, const json& payload,
              const std::string& join_ref = "1") {
        return only(send({join_ref, std::to_string(++refs), topic, event, payload}));
    }
    // The argument is built before `push` raises `refs`, so the op id and the frame's ref share a
    // number: the first call sends op "o101" under ref "101". It speaks for user a under join ref
    // "1", so the client must have joined that way.
    json op(const std::string& type, const json& data = nullptr) {
        return push("user:a", "op", {{"opId", "o" + std::to_string(refs + 1)}, {"type", type}, {"data", data}});
    }

    std::shared_ptr<RecordingPeer> peer;
    std::unique_ptr<Channel> channel;
    std::optional<Close> close;
    // Starts well above the refs the tests write by hand, so a counted ref doesn't collide with
    // one of those.
    int refs = 100;
};

json ok(json response = json::object()) { return {{"status", "ok"}, {"response", std::move(response)}}; }
// A refusal by the channel itself carries a `reason`; a failed operation carries a `code` and a
// message instead.
json refused(const char* reason) { return {{"status", "error"}, {"response", {{"reason", reason}}}}; }

TEST(Channel, a_join_needs_a_live_token_of_the_topics_user) {
    struct Case {
        const char* token;
        const char* topic;
        json reply;
    };
    // The part after "user:" has to be exactly the token's user id, so neither an empty id nor
    // "a:extra" will do. Topics of another kind are unmatched rather than unauthorized, and a
    // store that fails gives "unavailable", which doesn't condemn the token.
    const Case cases[] = {
        {"a1", "user:a", ok()},
        {"a1", "user:b", refused("unauthorized")},
        {"a1", "user:", refused("unauthorized")},
        {"a1", "user:a:extra", refused("unauthorized")},
        {"gone", "user:a", refused("unauthorized")},
        {"", "user:a", refused("unauthorized")},
        {"nonsense", "user:a", refused("unauthorized")},
        {"down", "user:a", refused("unavailable")},
        {"a1", "room:1", refused("unmatched topic")},
        {"a1", "phoenix", refused("unmatched topic")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " joins " + c.topic);
        Rig rig;
        Client client(rig, c.token);
        const auto frames = client.send({"1", "1", c.topic, "phx_join", {{"deviceId", "d"}}});
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], json({"1", "1", c.topic, "phx_reply", c.reply}));
        EXPECT_EQ(rig.hub.joined("a"), c.reply == ok() ? 1u : 0u);
        // A refused join leaves the socket open, so the client can try again on it.
        EXPECT_FALSE(client.close);
    }
}

TEST(Channel, heartbeats_are_answered_on_their_own_topic) {
    Rig rig;
    Client client(rig, "nonsense"); // no join needed
    // The null join ref comes back as null and the ref is echoed, which is how the client pairs
    // the answer with its heartbeat.
    EXPECT_EQ(client.send({nullptr, "5", "phoenix", "heartbeat", json::object()}),
              std::vector<json>{json({nullptr, "5", "phoenix", "phx_reply", ok()})});
    EXPECT_EQ(client.only(client.send({nullptr, "6", "phoenix", "shout", json::object()})),
              refused("unmatched topic"));
}

TEST(Channel, pushes_are_answered_by_their_op_handlers) {
    struct Case {
        const char* event;
        json payload;
        json reply;
    };
    const json bad = {{"status", "error"}};
    // A row with a "status" gives the whole reply. The others are failures and give only the code
    // and, where the client sent a usable one, the op id.
    const Case cases[] = {
        {"op", {{"opId", "o1"}, {"type", "echo"}, {"data", {{"n", 1}}}},
         ok({{"user", "a"}, {"opId", "o1"}, {"data", {{"n", 1}}}})},
        {"op", {{"opId", "o1"}, {"type", "echo"}}, ok({{"user", "a"}, {"opId", "o1"}, {"data", nullptr}})},
        {"op", {{"opId", "o2"}, {"type", "habit.tick"}, {"data", {}}}, {{"code", "BAD_REQUEST"}, {"opId", "o2"}}},
        {"op", {{"opId", "o3"}, {"type", "missing"}}, {{"code", "ITEM_NOT_FOUND"}, {"opId", "o3"}}},
        {"op", {{"opId", "o4"}, {"type", "boom"}}, {{"code", "INTERNAL"}, {"opId", "o4"}}},
        {"op", {{"type", "echo"}}, {{"code", "BAD_REQUEST"}}},
        {"op", {{"opId", ""}, {"type", "echo"}}, {{"code", "BAD_REQUEST"}}},
        {"op", {{"opId", "o5"}, {"type", 5}}, {{"code", "BAD_REQUEST"}, {"opId", "o5"}}},
        {"op", json::array({"echo"}), {{"code", "BAD_REQUEST"}}},
        {"op", nullptr, {{"code", "BAD_REQUEST"}}},
        {"ops", {{"ops", {{{"opId", "x"}, {"type", "echo"}}, {{"opId", "y"}, {"type", "echo"}}}}},
         ok({{"user", "a"}, {"opIds", {"x", "y"}}})},
        {"ops", {{"ops", {{{"opId", "x"}, {"type", "echo"}}, {{"opId", "y"}, {"type", "habit.edit"}}}}},
         {{"code", "BAD_REQUEST"}, {"opId", "y"}}},
        {"ops", {{"ops", json::array()}}, {{"code", "BAD_REQUEST"}}},
        {"ops", {{"ops", "echo"}}, {{"code", "BAD_REQUEST"}}},
        {"ops", json::array(), {{"code", "BAD_REQUEST"}}},
        {"shout", json::object(), {{"code", "BAD_REQUEST"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.payload.dump());
        Rig rig;
        Client client(rig, "a1");
        ASSERT_EQ(client.join("user:a"), ok());
        const json reply = client.push("user:a", c.event, c.payload);
        if (c.reply.contains("status")) {
            EXPECT_EQ(reply, c.reply);
            continue;
        }
        // An error: the code the client acts on, the op it names, a message.
        EXPECT_EQ(reply["status"], "error");
        const json& response = reply["response"];
        EXPECT_EQ(response["code"], c.reply["code"]);
        // Null stands for an absent id on both sides, so a row without an opId also demands that
        // the reply names none, as when the client sent an empty one.
        EXPECT_EQ(response.value("opId", json()), c.reply.value("opId", json()));
        EXPECT_TRUE(response["message"].is_string());
    }
}

TEST(Channel, pushes_outside_the_joined_topic_are_unmatched) {
    Rig rig;
    Client client(rig, "a1");
    // The same operation is sent each time and succeeds at the end, so the refusals before it can
    // only come from the topic or the join ref.
    const json op = {{"opId", "o"}, {"type", "echo"}};
    EXPECT_EQ(client.push("user:a", "op", op), refused("unmatched topic")); // before joining
    ASSERT_EQ(client.join("user:a", "4"), ok());
    EXPECT_EQ(client.push("user:a", "op", op, "3"), refused("unmatched topic")); // a stale join ref
    EXPECT_EQ(client.push("user:b", "op", op, "4"), refused("unmatched topic"));
    EXPECT_EQ(client.push("user:a", "op", op, "4")["status"], "ok");
}

TEST(Channel, leaving_replies_then_closes_the_topic) {
    Rig rig;
    Client client(rig, "a1");
    ASSERT_EQ(client.join("user:a", "3"), ok());
    const auto frames = client.send({"3", "8", "user:a", "phx_leave", json::object()});
    // The reply quotes the leave's own ref, 8. The close that follows belongs to the join, so it
    // has the join's ref 3 in both places.
    EXPECT_EQ(frames, (std::vector<json>{json({"3", "8", "user:a", "phx_reply", ok()}),
                                         json({"3", "3", "user:a", "phx_close", json::object()})}));
    EXPECT_EQ(rig.hub.joined("a"), 0u);
    EXPECT_EQ(client.push("user:a", "op", {{"opId", "o"}, {"type", "echo"}}, "3"), refused("unmatched topic"));
    // Leaving what isn't joined (as the client does after a refused join) is fine.
    EXPECT_EQ(client.only(client.send({"3", "9", "user:a", "phx_leave", json::object()})), ok());
    EXPECT_FALSE(client.close);
}

TEST(Channel, joining_again_closes_the_earlier_join) {
    Rig rig;
    Client client(rig, "a1");
    ASSERT_EQ(client.join("user:a", "1"), ok());
    const auto frames = client.send({"5", "5", "user:a", "phx_join", json::object()});
    // The old join is closed under its own ref before the new one is answered, and the socket
    // counts once in the hub, not twice.
    EXPECT_EQ(frames, (std::vector<json>{json({"1", "1", "user:a", "phx_close", json::object()}),
                                         json({"5", "5", "user:a", "phx_reply", ok()})}));
    EXPECT_EQ(rig.hub.joined("a"), 1u);
}

TEST(Channel, protocol_violations_close_the_socket) {
    // An object in place of an array, too few elements, or a missing ref each end the socket:
    // without the refs there is no telling what a reply should answer.
    const std::string cases[] = {
        "not json",
        R"({"topic":"phoenix"})",
        R"([null,"1","phoenix","heartbeat"])",
        R"([null,null,"phoenix","heartbeat",{}])", // a request without a ref
        R"([null,"2","user:a","phx_join",{}])",    // a channel frame without its join ref
        R"([null,"3","user:a","op",{}])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        Rig rig;
        Client client(rig, "a1");
        ASSERT_EQ(client.join("user:a"), ok());
        EXPECT_TRUE(client.take(client.channel->receive(text)).empty());
        ASSERT_TRUE(client.close);
        EXPECT_EQ(client.close->code, CloseCode::Policy);
        // The channel leaves the hub as soon as it decides to close, not only when it is
        // destroyed.
        EXPECT_EQ(rig.hub.joined("a"), 0u);
        // Nothing more is answered on a closing socket.
        EXPECT_TRUE(client.send({nullptr, "9", "phoenix", "heartbeat", json::object()}).empty());
    }
}

TEST(Channel, pushes_beyond_the_budget_are_rate_limited_until_the_window_moves_on) {
    Options options;
    options.main_budget = 4; // the join takes one
    options.signal_budget = 2;
    options.window_ms = 10'000;
    Rig rig(options);
    Client client(rig, "a1");
    ASSERT_EQ(client.join("user:a"), ok());
    // Shortens a push's reply to one word. A refused join has no code, so joins are compared
    // whole.
    const auto code = [](const json& reply) {
        return reply["status"] == "ok" ? std::string("ok") : reply["response"]["code"].get<std::string>();
    };

    EXPECT_EQ(code(client.op("echo")), "ok");
    EXPECT_EQ(code(client.op("habit.tick")), "BAD_REQUEST"); // a failed push counts too
    rig.now += 4'000;
    EXPECT_EQ(code(client.op("echo")), "ok");
    // The join and two pushes came at 0 s and the last echo at 4 s, which makes four units: the
    // lane is full.
    EXPECT_EQ(code(client.op("echo")), "RATE_LIMITED");
    // The budget is checked before the event's name, otherwise this unknown event would be a
    // BAD_REQUEST.
    EXPECT_EQ(code(client.push("user:a", "shout", json::object())), "RATE_LIMITED");
    // Signalling has its own lane.
    EXPECT_EQ(code(client.op("room.signal")), "ok");
    EXPECT_EQ(code(client.op("room.signal")), "ok");
    EXPECT_EQ(code(client.op("room.signal")), "RATE_LIMITED");
    // Heartbeats are not pushes.
    EXPECT_EQ(client.send({nullptr, "h", "phoenix", "heartbeat", json::object()})[0][4], ok());

    // Joins read the database: they spend from the main lane, and wait when it's empty.
    EXPECT_EQ(client.join("user:a", "9"), refused("unavailable"));
    EXPECT_EQ(rig.checks, 1);

    rig.now += 5'999; // the first three units leave 10 s after they came
    EXPECT_EQ(code(client.op("echo")), "RATE_LIMITED");
    rig.now += 1;
    // Exactly 10 s after the start the three oldest units are gone and the one from 4 s remains,
    // which leaves room for three. The refused pushes in between took nothing, or there would be
    // fewer.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(code(client.op("echo")), "ok");
    EXPECT_EQ(code(client.op("echo")), "RATE_LIMITED");
}

TEST(Channel, a_batch_costs_a_unit_per_five_operations) {
    Options options;
    options.main_budget = 5; // the join takes one
    Rig rig(options);
    Client client(rig, "a1");
    ASSERT_EQ(client.join("user:a"), ok());
    const auto batch = [](size_t n) {
        json ops = json::array();
        for (size_t i = 0; i < n; ++i)
            ops.push_back({{"opId", "o" + std::to_string(i)}, {"type", "echo"}});
        return json{{"ops", ops}};
    };
    // Units are rounded up. Of 5, the join takes 1 and eleven operations take 3, leaving 1. Six
    // operations need 2 and are refused without spending the last unit, so a batch of five still
    // fits.
    EXPECT_EQ(client.push("user:a", "ops", batch(11))["status"], "ok"); // 3 units
    EXPECT_EQ(client.push("user:a", "ops", batch(6))["response"]["code"], "RATE_LIMITED"); // 2 more
    EXPECT_EQ(client.push("user:a", "ops", batch(5))["status"], "ok");  // 1 more
}

TEST(Channel, each_user_has_a_cap_on_joined_sockets) {
    Options options;
    options.max_sockets_per_user = 2;
    Rig rig(options);
    // The first three are all user a's, over two sessions: the cap counts sockets per user,
    // whichever session they belong to, and user b is not affected.
    Client first(rig, "a1"), second(rig, "a2"), third(rig, "a1"), other(rig, "b");
    EXPECT_EQ(first.join("user:a"), ok());
    EXPECT_EQ(second.join("user:a"), ok());
    EXPECT_EQ(third.join("user:a"), refused("too_many_sockets"));
    EXPECT_EQ(other.join("user:b"), ok());

    first.send({"1", "2", "user:a", "phx_leave", json::object()});
    EXPECT_EQ(third.join("user:a", "7"), ok());
    second.channel.reset(); // a socket that closes leaves too
    EXPECT_EQ(first.join("user:a", "8"), ok());
    EXPECT_EQ(rig.hub.joined("a"), 2u);
}

TEST(Channel, a_revoked_session_ends_its_sockets_and_no_other) {
    Rig rig;
    Client a1(rig, "a1"), a1_again(rig, "a1"), a2(rig, "a2");
    ASSERT_EQ(a1.join("user:a", "3"), ok());
    ASSERT_EQ(a1_again.join("user:a"), ok());
    ASSERT_EQ(a2.join("user:a"), ok());

    // An id that no socket belongs to is passed over without harm to the others.
    const std::string ids[] = {"s-a1", "s-unknown"};
    rig.hub.sessions_revoked(ids, "revoked");
    EXPECT_EQ(a1.peer->ended, std::vector<std::string>{"revoked"});
    EXPECT_EQ(a1_again.peer->ended, std::vector<std::string>{"revoked"});
    EXPECT_TRUE(a2.peer->ended.empty());

    // What the socket does when the hub's word reaches it.
    const auto frames = a1.take(a1.channel->session_ended("revoked"));
    EXPECT_EQ(frames, std::vector<json>{json({"3", nullptr, "user:a", "session_terminated", {{"reason", "revoked"}}})});
    ASSERT_TRUE(a1.close);
    EXPECT_EQ(a1.close->code, CloseCode::Normal);
    // The hub only passes the word on; a socket stays joined until its channel acts on it. Here a1
    // has, a1_again has not, and a2 was never meant, so two of three remain.
    EXPECT_EQ(rig.hub.joined("a"), 2u);
}

TEST(Channel, a_revocation_during_a_join_is_not_missed) {
    struct Case {
        const char* revoked; // the session revoked while the join is under way
        json reply;
    };
    const Case cases[] = {{"s-a1", refused("unauthorized")}, {"s-b", ok()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revoked);
        Rig rig;
        Client client(rig, "a1");
        // The first check reads the session as live; the revocation is
        // stored and announced right after, before the socket is attached,
        // when the hub has nobody to tell.
        const std::string ids[] = {c.revoked};
        // Runs inside `join`, between the token check and the attaching. The test on `checks`
        // keeps it to the first check, so the second one finds the store already changed.
        rig.after_check = [&] {
            if (rig.checks == 1) {
                rig.revoked.insert(c.revoked == std::string("s-a1") ? "a1" : "b");
                rig.hub.sessions_revoked(ids, "logout");
            }
        };
        EXPECT_EQ(client.join("user:a"), c.reply);
        EXPECT_EQ(rig.hub.joined("a"), c.reply == ok() ? 1u : 0u);
        // An undisturbed join checks once. A revocation announced meanwhile, even of another
        // user's session, makes the channel check again, and the second answer decides: refused
        // for s-a1, accepted for s-b.
        EXPECT_EQ(rig.checks, 2);
    }
}

TEST(Channel, the_bus_reaches_the_users_joined_sockets_and_only_those) {
    Rig rig;
    Client a1(rig, "a1"), a2(rig, "a2"), b(rig, "b"), a_unjoined(rig, "a1");
    ASSERT_EQ(a1.join("user:a", "3"), ok());
    ASSERT_EQ(a2.join("user:a"), ok());
    ASSERT_EQ(b.join("user:b"), ok());

    // The last field lists the sessions an event is for. Left empty it means all of the user's, so
    // a1 and a2 both get the first event and only a2 the second.
    const Event everyone{"a", "delta", {{"seq", 4}}, {}};
    const Event one_session{"a", "event", {{"kind", "friend-request"}}, {"s-a2"}};
    rig.hub.deliver(everyone);
    rig.hub.deliver(one_session);
    EXPECT_EQ(a1.peer->events, std::vector<Event>{everyone});
    EXPECT_EQ(a2.peer->events, (std::vector<Event>{everyone, one_session}));
    EXPECT_TRUE(b.peer->events.empty());
    EXPECT_TRUE(a_unjoined.peer->events.empty());

    // What the socket sends: the event on its joined topic, with no ref.
    EXPECT_EQ(a1.take(a1.channel->event(everyone)),
              std::vector<json>{json({"3", nullptr, "user:a", "delta", {{"seq", 4}}})});
    // Without a join there is no topic or join ref to send under, so the event is dropped.
    EXPECT_TRUE(a_unjoined.take(a_unjoined.channel->event(everyone)).empty());

    // An ended session travels as an event too, and ends its sockets only.
    rig.hub.deliver({"a", "session_terminated", {{"reason", "logout"}}, {"s-a1"}});
    EXPECT_EQ(a1.peer->ended, std::vector<std::string>{"logout"});
    EXPECT_TRUE(a2.peer->ended.empty());

    rig.hub.catch_up();
    EXPECT_EQ(a1.peer->catch_ups + a2.peer->catch_ups + b.peer->catch_ups, 3);
}

TEST(Channel, catching_up_ends_a_socket_whose_session_ended_meanwhile) {
    Rig rig;
    Client ended(rig, "a1"), live(rig, "a2"), unsure(rig, "b");
    ASSERT_EQ(ended.join("user:a", "3"), ok());
    ASSERT_EQ(live.join("user:a"), ok());
    ASSERT_EQ(unsure.join("user:b"), ok());
    // The revocation's event was missed; the store knows.
    rig.revoked.insert("a1");
    // The channel checks its token again. The store's refusal says nothing of why, so the reason
    // given here is plain "revoked".
    EXPECT_EQ(ended.take(ended.channel->catch_up()),
              std::vector<json>{json({"3", nullptr, "user:a", "session_terminated", {{"reason", "revoked"}}})});
    ASSERT_TRUE(ended.close);
    EXPECT_EQ(ended.close->code, CloseCode::Normal);
    EXPECT_TRUE(live.take(live.channel->catch_up()).empty());
    EXPECT_FALSE(live.close);
    EXPECT_EQ(rig.hub.joined("a"), 1u);
    // A store that can't answer now ends nothing.
    rig.store_down = true;
    // Unavailable is no proof that the session ended. Closing on it would drop live sockets
    // whenever the store fails.
    EXPECT_TRUE(unsure.take(unsure.channel->catch_up()).empty());
    EXPECT_FALSE(unsure.close);
    EXPECT_EQ(rig.hub.joined("b"), 1u);
}

TEST(Channel, features_add_to_the_join_reply_and_a_failing_one_refuses_it) {
    struct Case {
        const char* name;
        bool fails;
        json reply;
    };
    const Case cases[] = {
        {"a part", false, ok({{"sync", {{"seq", 4}, {"asked", {{"protocol", 3}}}}}})},
        {"a failing store", true, refused("unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The name given here becomes the key of the handler's part in the join reply. The handler
        // gets the whole join payload and picks out its own piece.
        rig.ops.add_join("sync", [&](const OpContext& context, const json& payload) -> OpResult {
            if (c.fails)
                return std::unexpected(OpError{"STORE_UNAVAILABLE", "down"});
            context.socket->numbers["seq"] = 4;
            return json{{"seq", 4}, {"asked", payload["sync"]}};
        });
        // A null result adds no key at all, which the comparison of the whole reply below
        // confirms.
        rig.ops.add_join("nothing", [](const OpContext&, const json&) -> OpResult { return json(); });
        Client client(rig, "a1");
        const auto frames = client.send({"1", "1", "user:a", "phx_join", {{"sync", {{"protocol", 3}}}}});
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0][4], c.reply);
        // A failing feature must leave no half-made join behind, so the socket isn't counted in
        // the hub either.
        EXPECT_EQ(rig.hub.joined("a"), c.fails ? 0u : 1u);
    }
}

TEST(Channel, features_turn_bus_events_and_catch_ups_into_what_the_socket_sends) {
    Rig rig;
    // Remembers per socket the last number sent and sends only what is newer.
    rig.ops.add_join("n", [](const OpContext& context, const json&) -> OpResult {
        context.socket->numbers["n"] = 1;
        return json(1);
    });
    rig.ops.on_event("changed", [](const OpContext& context, const Event& event) -> Sends {
        // A reference into the socket's own numbers, so assigning to it below is what moves this
        // socket's place forward.
        int64_t& sent = context.socket->numbers["n"];
        const int64_t n = event.payload["n"].get<int64_t>();
        if (n <= sent)
            return {};
        // Built before `sent` moves on: with 1 sent and 3 arriving it reads from 1 to 3, and the
        // other order would give from 3 to 3.
        Sends out{{"delta", {{"from", sent}, {"to", n}, {"user", context.user_id}}}};
        sent = n;
        return out;
    });
    rig.ops.on_catch_up([](const OpContext& context) -> Sends {
        return {{"delta", {{"from", context.socket->numbers["n"]}}}};
    });
    Client a1(rig, "a1"), a2(rig, "a2");
    ASSERT_EQ(a1.join("user:a", "3"), ok({{"n", 1}}));
    ASSERT_EQ(a2.join("user:a", "4"), ok({{"n", 1}}));
    const Event changed{"a", "changed", {{"n", 3}}, {}};
    EXPECT_EQ(a1.take(a1.channel->event(changed)),
              std::vector<json>{json({"3", nullptr, "user:a", "delta", {{"from", 1}, {"to", 3}, {"user", "a"}}})});
    // Each socket keeps its own place; an event it has seen sends nothing.
    EXPECT_TRUE(a1.take(a1.channel->event(changed)).empty());
    // The first socket's progress to 3 has not touched this one, which still stands at 1 and so
    // has something to send.
    EXPECT_EQ(a2.take(a2.channel->event(changed)).size(), 1u);
    // Other events still go out as they are.
    EXPECT_EQ(a1.take(a1.channel->event({"a", "patch", {{"rev", 2}}, {}})),
              std::vector<json>{json({"3", nullptr, "user:a", "patch", {{"rev", 2}}})});
    EXPECT_EQ(a1.take(a1.channel->catch_up()),
              std::vector<json>{json({"3", nullptr, "user:a", "delta", {{"from", 3}}})});
    // A new join starts afresh.
    ASSERT_EQ(a1.send({"5", "5", "user:a", "phx_join", json::object()}).back()[4], ok({{"n", 1}}));
    // The join handler put the number back to 1, so an event this socket has already seen counts
    // as new again and goes out under the new join ref, 5.
    EXPECT_EQ(a1.take(a1.channel->event(changed)),
              std::vector<json>{json({"5", nullptr, "user:a", "delta", {{"from", 1}, {"to", 3}, {"user", "a"}}})});
}

TEST(Channel, a_stopping_hub_refuses_joins_as_unavailable) {
    Rig rig;
    Client client(rig, "a1");
    // The token is a good one, so the refusal comes from the stopped hub alone, and it reads the
    // same to the client as a store that is down.
    rig.hub.stop();
    EXPECT_EQ(client.join("user:a"), refused("unavailable"));
}

} // namespace
