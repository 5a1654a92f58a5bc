// The habit sync over real sockets: the state in a join's reply, batches
// answered before their deltas reach every socket of the user (on this node
// and on another one sharing the PostgreSQL database), direct requests,
// hostile batches that change nothing, other users' ids, and a store that
// fails.

#include "support/other_node.hpp"
#include "support/socket_expectations.hpp"
#include "support/test_server.hpp"
#include "sync/encodings.hpp"
#include "sync/hlc.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using namespace whiskly::server::sync;
using nlohmann::json;

namespace {

// Drives a running server as devices do: a test starts a TestServer, signs in guests, joins
// sockets to a user's topic, pushes operations and compares replies and deltas. Batches go out
// through batch as "ops" events, single requests as "op". Stamps come from a Clocked whose moment
// is fixed at the start, so the offsets given to at() decide which write is newer. A delta stays
// in a socket's stream until it is read, so next_delta has to follow a changing batch before a
// test can expect quiet or look for the next delta.
std::string topic_of(const SignedIn& who) { return "user:" + who.user_id; }

// A moment copied from the server's clock when the test begins. Stamps and days are both derived
// from it, so they agree with each other however long the test runs.
struct Clocked {
    int64_t now;
    std::string at(int64_t offset = 0, std::string node = "aaaaaa") const {
        return format_hlc({now + offset, 0, std::move(node)});
    }
    std::string day(int offset = 0) const { return day_key(day_of_ms(now) + offset); }
};

// A null since asks for the whole state, a number for what changed after that seq. With protocol 2
// the payload still has its sync object, but the join is answered without a state.
json join_payload(const Clocked& c, json since = nullptr, int protocol = 3) {
    return {{"deviceId", "device-1"},
            {"platform", "web"},
            {"clientToday", c.day()},
            {"sync", {{"protocol", protocol}, {"sinceSeq", std::move(since)}, {"hlc", c.at()}}}};
}

// A socket joined with the sync's extras; its join reply's state.
std::unique_ptr<WsClient> sync_socket(uint16_t port, const SignedIn& who, const Clocked& c, json* state = nullptr,
                                      json since = nullptr) {
    auto socket = std::make_unique<WsClient>(port, socket_target(who.token));
    EXPECT_TRUE(socket->open()) << socket->failure();
    const json reply = socket->join(topic_of(who), join_payload(c, std::move(since)));
    EXPECT_EQ(reply["status"], "ok") << reply.dump();
    if (state)
        *state = reply["response"]["sync"];
    return socket;
}

json fields(const std::string& name) {
    return {{"createdAt", "2024-04-01T08:00:00.000Z"}, {"name", name}, {"icon", "water"}, {"color", "accent"},
            {"schedule", {{"type", "daily"}}}};
}

// Shared by the tests here, so each call of op makes a new opId. Sending the same json value again
// is therefore a resend, while calling op again with equal data is a new operation.
int ops_made = 0;
json op(const std::string& type, json data) {
    return {{"opId", "o_" + std::to_string(++ops_made)}, {"type", type}, {"data", std::move(data)}};
}

// Returns the reply with its status and response. The delta of a changing batch isn't read here,
// even though the sending socket gets one too.
json batch(WsClient& socket, const SignedIn& who, const std::vector<json>& ops) {
    return socket.push(topic_of(who), "ops", {{"ops", ops}});
}

// The next frame is a "delta"; its payload.
json next_delta(WsClient& socket) {
    return next_push(socket, "delta");
}

// A picture of the seven sync tables that can be compared with ==. Rows are sorted because a table
// promises no row order, and the table's name goes in front so that a row can't pass for one of
// the next table.
std::vector<std::string> sync_rows(const TestServer& server) {
    std::vector<std::string> all;
    for (const char* table : {"sync_accounts", "sync_habits", "sync_ticks", "sync_focus", "sync_days", "sync_sections", "sync_ops"}) {
        auto values = server.database().raw_values(table);
        std::sort(values.begin(), values.end());
        all.push_back(std::string(table) + ":");
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

// Follows one user's seq on two devices: create and tick together give 1, the edit gives 2, the
// resent edit stays at 2, and the eight creates give 3. The stranger's socket is open meanwhile to
// show that another user hears nothing.
TEST(SyncService, a_batch_is_answered_then_every_socket_of_the_user_hears_its_delta) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    const auto stranger = server.sign_in_guest("phone-2");
    json state;
    auto on_phone = sync_socket(server.port(), phone, c, &state);
    auto on_computer = sync_socket(server.port(), computer, c);
    auto on_stranger = sync_socket(server.port(), stranger, c);
    EXPECT_EQ(state["protocol"], 3);
    EXPECT_EQ(state["seq"], 0);
    EXPECT_EQ(state["full"], true);
    EXPECT_EQ(state["serverToday"], c.day());

    const json create = op("habit.create", {{"habitId", "h-a"}, {"fields", fields("Water")}, {"hlc", c.at()}});
    const json tick = op("habit.tick", {{"habitId", "h-a"}, {"day", c.day()}, {"done", true}, {"hlc", c.at(1)}, {"coins", 5}});
    // Uses send rather than batch because the order of the raw frames is being checked: the very
    // next frame has to carry this ref at index 1 and the reply's payload at index 4.
    const std::string ref = on_phone->send(on_phone->join_ref(topic_of(phone)), topic_of(phone), "ops", {{"ops", {create, tick}}});
    // The sender hears its answer first, then the delta.
    const WsEvent answer = on_phone->next();
    ASSERT_EQ(answer.frame[1], ref) << answer.frame.dump();
    const json reply = answer.frame[4]["response"];
    EXPECT_EQ(answer.frame[4]["status"], "ok") << reply.dump();
    EXPECT_EQ(reply["seq"], 1);
    // The service's stamp has ~~~~~~ as its node. In ASCII ~ comes after letters and digits, so as
    // text it sorts after a device's stamp of the same time and counter.
    EXPECT_TRUE(reply["hlc"].get<std::string>().ends_with("~~~~~~"));
    EXPECT_EQ(reply["results"], json({{{"opId", create["opId"]}, {"status", "applied"}},
                                      {{"opId", tick["opId"]}, {"status", "applied"}}}));
    EXPECT_FALSE(reply.contains("conflict"));
    for (WsClient* socket : {on_phone.get(), on_computer.get()}) {
        const json delta = next_delta(*socket);
        EXPECT_EQ(delta["fromSeq"], 0);
        EXPECT_EQ(delta["seq"], 1);
        EXPECT_EQ(delta["habitIds"], json({"h-a"}));
        EXPECT_EQ(delta["habits"]["h-a"]["name"], "Water");
        // A habit's days travel as a bitset whose first bit is the day in progress.from. days_of
        // adds that day's index to the position of each set bit, so the one tick must come back as
        // the day of c.now and nothing else.
        const auto bits = decode_bitset(delta["progress"]["h"]["h-a"]["b"].get<std::string>()).value();
        EXPECT_EQ(days_of(bits, day_index(delta["progress"]["from"].get<std::string>()).value()),
                  std::vector<int>{day_of_ms(c.now)});
        expect_quiet(*socket);
    }
    expect_quiet(*on_stranger);

    // The other device's change: each socket goes on from the seq it was sent.
    const json edit = op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", "Tea"}}}, {"hlc", c.at(2, "bbbbbb")}});
    EXPECT_EQ(batch(*on_computer, computer, {edit})["response"]["seq"], 2);
    for (WsClient* socket : {on_phone.get(), on_computer.get()}) {
        const json delta = next_delta(*socket);
        // fromSeq repeats the seq of the delta before it, so a device can tell that it missed
        // nothing in between.
        EXPECT_EQ(delta["fromSeq"], 1);
        EXPECT_EQ(delta["seq"], 2);
        EXPECT_EQ(delta["habits"]["h-a"]["name"], "Tea");
    }
    // A batch that changes nothing moves no seq and sends no delta.
    EXPECT_EQ(batch(*on_phone, phone, {edit})["response"]["seq"], 2);
    expect_quiet(*on_phone);
    expect_quiet(*on_computer);

    // Nine habits: the ninth is refused, with the conflict to resolve.
    std::vector<json> creates;
    // h-a is already active, so h-0 to h-6 fill the places up to eight and h-7, at index 7, is
    // refused. The seven before it are still applied, which is why the seq moves on to 3.
    for (int i = 0; i < 8; ++i)
        creates.push_back(op("habit.create", {{"habitId", "h-" + std::to_string(i)}, {"fields", fields("H")}, {"hlc", c.at(3)}}));
    const json over = batch(*on_phone, phone, creates)["response"];
    EXPECT_EQ(over["results"][7]["reason"], "over_limit");
    EXPECT_EQ(over["conflict"]["seq"], 3);
    EXPECT_EQ(over["conflict"]["active"].size(), 8u);
    std::vector<std::string> ids;
    for (const auto& a : over["conflict"]["active"])
        ids.push_back(a["id"]);
    // Recomputed from the ids in the order the conflict lists them. A habits.resolve operation
    // carries such an id back, which ties the choice to this set of habits.
    EXPECT_EQ(over["conflict"]["conflictId"], conflict_id(ids));
}

TEST(SyncService, a_join_and_a_pull_bring_the_state_since_a_seq) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = sync_socket(server.port(), phone, c);
    batch(*socket, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("A")}, {"hlc", c.at()}})});
    next_delta(*socket);
    batch(*socket, phone, {op("habit.create", {{"habitId", "h-b"}, {"fields", fields("B")}, {"hlc", c.at()}})});
    next_delta(*socket);

    struct Case {
        json since;
        bool full;
        std::vector<std::string> habits;
    };
    // The seq stands at 2 here. Null asks for everything, 1 leaves out h-a, 2 leaves nothing to
    // send, and 7 is ahead of the service, which then answers with everything.
    const Case cases[] = {{nullptr, true, {"h-a", "h-b"}}, {1, false, {"h-b"}}, {2, false, {}}, {7, true, {"h-a", "h-b"}}};
    for (const auto& c2 : cases) {
        SCOPED_TRACE(c2.since.dump());
        json joined;
        auto again = sync_socket(server.port(), phone, c, &joined, c2.since);
        // The pulls share one opId, yet each has to answer for its own sinceSeq, so a pull must
        // not be answered from an earlier one's stored result.
        const json pulled = again->push(topic_of(phone), "op", {{"opId", "o_pull"}, {"type", "sync.pull"}, {"data", {{"sinceSeq", c2.since}}}});
        for (const json& state : {joined, pulled["response"]}) {
            EXPECT_EQ(state["full"], c2.full);
            EXPECT_EQ(state["seq"], 2);
            // The list of active ids is complete even when habits holds just the changed records,
            // so a device can see which habits are gone.
            EXPECT_EQ(state["habitIds"], json({"h-a", "h-b"}));
            std::vector<std::string> habits;
            for (const auto& [id, _] : state["habits"].items())
                habits.push_back(id);
            EXPECT_EQ(habits, c2.habits);
        }
    }
    // A join that doesn't speak the protocol gets no state (the device pauses).
    auto old = std::make_unique<WsClient>(server.port(), socket_target(phone.token));
    const json reply = old->join(topic_of(phone), join_payload(c, nullptr, 2));
    EXPECT_EQ(reply, json({{"status", "ok"}, {"response", json::object()}}));
    // A real change, heard by the socket that joined with protocol 3. The other one joined the
    // same topic with protocol 2 and must hear no delta.
    batch(*socket, phone, {op("habit.archive", {{"habitId", "h-a"}, {"hlc", c.at(1)}})});
    next_delta(*socket);
    expect_quiet(*old);
}

TEST(SyncService, direct_requests_restore_page_and_delete_archived_habits) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = sync_socket(server.port(), phone, c);
    const auto direct = [&](const std::string& type, json data) {
        return socket->push(topic_of(phone), "op", op(type, std::move(data)));
    };
    batch(*socket, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("A")}, {"hlc", c.at()}}),
                           op("habit.create", {{"habitId", "h-b"}, {"fields", fields("B")}, {"hlc", c.at()}}),
                           op("habit.archive", {{"habitId", "h-a"}, {"hlc", c.at(1)}}),
                           op("habit.archive", {{"habitId", "h-b"}, {"hlc", c.at(1)}})});
    next_delta(*socket);

    // A limit of 1 forces a second page. Both habits were archived in one batch, and the greater
    // id comes first, so h-b is here and h-a follows through the cursor in next.
    const json page = direct("archive.list", {{"cursor", nullptr}, {"limit", 1}});
    ASSERT_EQ(page["status"], "ok") << page.dump();
    EXPECT_EQ(page["response"]["items"][0]["habitId"], "h-b");
    const json rest = direct("archive.list", {{"cursor", page["response"]["next"]}, {"limit", 20}});
    EXPECT_EQ(rest["response"]["items"][0]["habitId"], "h-a");
    EXPECT_EQ(rest["response"]["next"], nullptr);
    EXPECT_EQ(direct("archive.list", {{"limit", 21}})["response"]["code"], "BAD_REQUEST");
    EXPECT_EQ(direct("archive.list", {{"cursor", "forged"}, {"limit", 20}})["response"]["code"], "BAD_REQUEST");

    const json restored = direct("habit.restore", {{"habitId", "h-a"}, {"hlc", c.at(2)}});
    EXPECT_EQ(restored["response"]["status"], "applied") << restored.dump();
    EXPECT_EQ(restored["response"]["seq"], 2);
    EXPECT_EQ(next_delta(*socket)["habitIds"], json({"h-a"}));
    // h-zz is well formed but unknown, so it gets a reason in a normal response. The id nonsense
    // further down hasn't the shape of an id and is a BAD_REQUEST.
    EXPECT_EQ(direct("habit.restore", {{"habitId", "h-zz"}, {"hlc", c.at(2)}})["response"]["reason"], "not_found");

    EXPECT_EQ(direct("archive.delete", {{"habitId", "h-a"}})["response"]["reason"], "not_archived");
    EXPECT_EQ(direct("archive.delete", {{"habitId", "h-b"}})["response"]["status"], "applied");
    EXPECT_EQ(direct("archive.list", {{"limit", 20}})["response"]["items"], json::array());
    EXPECT_EQ(direct("archive.delete", {{"habitId", "nonsense"}})["response"]["code"], "BAD_REQUEST");
}

TEST(SyncService, a_hostile_batch_changes_no_row_and_names_its_operation) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto socket = sync_socket(server.port(), phone, c);
    auto other = sync_socket(server.port(), computer, c);
    // Stamped later than the stored tick at 1, so on its own it would clear today's tick. It goes
    // ahead of the bad operation in each case: a server applying operations one by one until the
    // error would change a row.
    const json good = op("habit.tick", {{"habitId", "h-a"}, {"day", c.day()}, {"done", false}, {"hlc", c.at(9)}});
    batch(*socket, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("A")}, {"hlc", c.at()}}),
                           op("habit.tick", {{"habitId", "h-a"}, {"day", c.day()}, {"done", true}, {"hlc", c.at(1)}})});
    next_delta(*socket);
    next_delta(*other);
    // Every refused batch must leave exactly these rows. They include sync_ops, so not even a
    // result for the good operation may be stored.
    const auto rows = sync_rows(server);

    struct Case {
        const char* name;
        json bad;
    };
    // Spoils one key of an otherwise valid tick, so that a refusal can be put down to that value.
    const auto tick_with = [&](const char* key, json value) {
        json data = {{"habitId", "h-a"}, {"day", c.day()}, {"done", true}, {"hlc", c.at(10)}};
        data[key] = std::move(value);
        return op("habit.tick", std::move(data));
    };
    const Case cases[] = {
        {"a name of 25 characters", op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", std::string(25, 'n')}}}, {"hlc", c.at(10)}})},
        {"a day 416 days ago", tick_with("day", c.day(-416))},
        {"a day after tomorrow", tick_with("day", c.day(2))},
        {"a clock that isn't one", tick_with("hlc", "9999999999999:0000:AAAAAA")},
        {"a habit id with quotes", tick_with("habitId", "h-a' OR '1'='1")},
        {"a habit id of another shape", tick_with("habitId", "../../etc")},
        {"focus of 721 minutes", op("focus.add", {{"sessionId", "f-1"}, {"day", c.day()}, {"minutes", 721}, {"startedAt", c.now}})},
        {"a bitset that isn't base64url", op("progress.backfill", {{"habits", {{"h-a", {{"from", c.day(-407)}, {"b", "!!!!"}}}}}})},
        {"an unknown type", op("habit.explode", json::object())},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const json reply = batch(*socket, phone, {good, k.bad});
        EXPECT_EQ(reply["status"], "error") << reply.dump();
        EXPECT_EQ(reply["response"]["code"], "BAD_REQUEST");
        EXPECT_EQ(reply["response"]["opId"], k.bad["opId"]);
        EXPECT_EQ(sync_rows(server), rows);
    }
    // Parentheses make 101 copies; braces would make a list of the two values 101 and good.
    std::vector<json> too_many(101, good);
    EXPECT_EQ(batch(*socket, phone, too_many)["response"]["code"], "BAD_REQUEST");
    EXPECT_EQ(sync_rows(server), rows);
    expect_quiet(*socket);
    expect_quiet(*other);
}

// Devices choose the habit ids, so two users can hold the same one. The stranger's stamps of 5 and
// 6 are newer than the phone's, so a lookup by habit id alone would let its writes win.
TEST(SyncService, another_users_ids_reach_only_the_senders_own_rows) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    const auto stranger = server.sign_in_guest("phone-2");
    auto on_phone = sync_socket(server.port(), phone, c);
    auto on_stranger = sync_socket(server.port(), stranger, c);
    batch(*on_phone, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("Mine")}, {"hlc", c.at()}})});
    next_delta(*on_phone);
    const auto pull = [&](WsClient& socket, const SignedIn& who) {
        return socket.push(topic_of(who), "op", op("sync.pull", {{"sinceSeq", nullptr}}))["response"];
    };
    const json before = pull(*on_phone, phone);

    // The create comes last on purpose: the operations before it have to meet a user without an
    // h-a, or they would find something of the stranger's own to change.
    const json reply = batch(*on_stranger, stranger,
                             {op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", "Theirs"}}}, {"hlc", c.at(5)}}),
                              op("habit.tick", {{"habitId", "h-a"}, {"day", c.day()}, {"done", true}, {"hlc", c.at(5)}}),
                              op("habit.archive", {{"habitId", "h-a"}, {"hlc", c.at(5)}}),
                              op("habit.restore", {{"habitId", "h-a"}, {"hlc", c.at(5)}}),
                              op("habit.create", {{"habitId", "h-a"}, {"fields", fields("Theirs")}, {"hlc", c.at(6)}})})["response"];
    std::vector<json> outcomes;
    // Takes a result's reason where it has one and its status otherwise, so one list covers
    // refused and applied operations.
    for (const auto& r : reply["results"])
        outcomes.push_back(r.value("reason", r["status"].get<std::string>()));
    EXPECT_EQ(json(outcomes), json({"not_active", "not_active", "noop", "not_found", "applied"}));
    // The stranger now has a habit of that id of its own; the phone's is as it was.
    EXPECT_EQ(pull(*on_phone, phone), before);
    EXPECT_EQ(pull(*on_stranger, stranger)["habits"]["h-a"]["name"], "Theirs");
    next_delta(*on_stranger);
    expect_quiet(*on_phone);
}

TEST(SyncService, a_failing_store_answers_store_unavailable) {
    TestServer server;
    const Clocked c{server.clock.now()};
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = sync_socket(server.port(), phone, c);
    // Dropped after the join, so the socket is already open and the failure shows in the push.
    ASSERT_EQ(server.database().execute("DROP TABLE sync_ops"), "");
    const json reply = batch(*socket, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("A")}, {"hlc", c.at()}})});
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["response"]["code"], "STORE_UNAVAILABLE");
    // With this table gone as well, a join that asks for a state is refused. It gets a reason, not
    // the code that a failed push gets, and the socket stays usable for the plain join below.
    ASSERT_EQ(server.database().execute("DROP TABLE sync_sections"), "");
    auto again = std::make_unique<WsClient>(server.port(), socket_target(phone.token));
    EXPECT_EQ(again->join(topic_of(phone), join_payload(c)),
              json({{"status", "error"}, {"response", {{"reason", "unavailable"}}}}));
    // Without the sync's extras the join needs nothing of the sync's store.
    EXPECT_EQ(again->join(topic_of(phone), {{"deviceId", "device-1"}})["status"], "ok");
}

TEST(SyncService, a_delta_reaches_a_socket_on_another_node) {
    TestServer a;
    if (!a.database().postgres())
        GTEST_SKIP() << "several nodes share a PostgreSQL database";
    OtherNode b(a);
    ASSERT_NE(b.port(), 0) << b.child().error_text();
    const Clocked c{a.clock.now()};
    const auto phone = a.sign_in_guest("phone-1");
    const auto computer = a.pair_computer(phone, "computer-1");
    auto phone_on_a = sync_socket(a.port(), phone, c);
    auto computer_on_b = sync_socket(b.port(), computer, c);

    batch(*phone_on_a, phone, {op("habit.create", {{"habitId", "h-a"}, {"fields", fields("A")}, {"hlc", c.at()}})});
    EXPECT_EQ(next_delta(*phone_on_a)["seq"], 1);
    const json delta = next_delta(*computer_on_b);
    EXPECT_EQ(delta["fromSeq"], 0);
    EXPECT_EQ(delta["habitIds"], json({"h-a"}));

    batch(*computer_on_b, computer, {op("habit.tick", {{"habitId", "h-a"}, {"day", c.day()}, {"done", true}, {"hlc", c.at(1)}})});
    EXPECT_EQ(next_delta(*computer_on_b)["seq"], 2);
    EXPECT_EQ(next_delta(*phone_on_a)["progress"]["h"].size(), 1u);

    // Node B stops hearing events for a moment: when it listens again its
    // sockets catch up, so the change made meanwhile arrives exactly once.
    const auto terminated = a.database().raw_values(
        "(SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'whiskly-server events " + std::to_string(b.child().pid()) + "') AS ended");
    // One row with t, PostgreSQL's text for true: exactly one connection matched and was
    // signalled.
    ASSERT_EQ(terminated, std::vector<std::string>{"t"});
    batch(*phone_on_a, phone, {op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", "Tea"}}}, {"hlc", c.at(2)}})});
    next_delta(*phone_on_a);
    // This socket last heard seq 2, from its own tick, so catching up has to begin there for the
    // edit at seq 3 to be included.
    const json caught_up = next_delta(*computer_on_b);
    EXPECT_EQ(caught_up["fromSeq"], 2);
    EXPECT_EQ(caught_up["habits"]["h-a"]["name"], "Tea");
    // The quiet check has to wait until B listens again. Made earlier, it could miss a second
    // delta that the catching up was still about to send.
    EXPECT_TRUE(b.child().read_until("[bus] listening again")) << b.child().error_text();
    expect_quiet(*computer_on_b);
}

} // namespace
