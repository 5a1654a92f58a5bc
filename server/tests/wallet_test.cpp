// The wallet over real sockets, on whichever database the run names: each
// request's rules with the rows they leave, the balance always the sum of
// its figures, one charge for a purchase sent twice (on two sockets, and on
// two nodes sharing PostgreSQL), the first contact's bootstrap, hostile
// requests that store nothing, and "patch" reaching the user's other
// sockets.

#include "storage/wallet_store.hpp"
#include "support/other_node.hpp"
#include "support/socket_expectations.hpp"
#include "support/test_server.hpp"
#include "sync/encodings.hpp"
#include "sync/hlc.hpp"
#include "wallet/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// Every device of one account joins this same topic, so two paired devices share it and differ
// only in the token that opened their socket.
std::string topic_of(const SignedIn& who) { return "user:" + who.user_id; }

// Used by each test here that starts a server, so that the answers checked are those of the
// wallet's own rules, however many requests a loop sends.
ServerSetup roomy() {
    ServerSetup setup;
    setup.realtime.main_budget = 1'000'000; // these tests send far more than a device would
    return setup;
}

// Counts from the server's test clock, not the machine's. The result changes once a test advances
// that clock, so a day kept in a variable goes on naming the old day. Offset -1 is yesterday and 1
// is tomorrow.
std::string day(const TestServer& server, int offset = 0) {
    return sync::day_key(sync::day_of_ms(server.clock.now()) + offset);
}

// Opens a socket and joins the user's topic with a sync request; the join is what gives the socket
// a wallet state and, later, patches. It checks with EXPECT because a function returning a value
// can't use ASSERT, so a failed open or join is reported and the test runs on. The whole join
// response goes to reply when one is given.
std::unique_ptr<WsClient> wallet_socket(const TestServer& server, uint16_t port, const SignedIn& who,
                                        json* reply = nullptr, json bootstrap = nullptr) {
    auto socket = std::make_unique<WsClient>(port, socket_target(who.token));
    EXPECT_TRUE(socket->open()) << socket->failure();
    // The deviceId is the same for every device on purpose: the tests expect beans to be counted
    // under the session's device, such as phone-1, not under what the payload says.
    json payload = {{"deviceId", "install"},
                    {"platform", "web"},
                    {"clientToday", day(server)},
                    {"sync", {{"protocol", 3}, {"sinceSeq", nullptr}, {"hlc", sync::format_hlc({server.clock.now(), 0, "aaaaaa"})}}}};
    // Without a bootstrap the key is left out altogether rather than sent as null, so an ordinary
    // join looks like one from a device with nothing to bring.
    if (!bootstrap.is_null())
        payload["bootstrap"] = std::move(bootstrap);
    const json joined = socket->join(topic_of(who), payload);
    EXPECT_EQ(joined["status"], "ok") << joined.dump();
    if (reply)
        *reply = joined["response"];
    return socket;
}

// Numbers the ids of requests that bring none, so that no two of them look like the same request
// sent twice. It is a plain int: requests made from two threads at once must bring their own id,
// as expect_one_charge does.
int ops_made = 0;
// The reply to one "op": {status, response}.
json request(WsClient& socket, const SignedIn& who, const std::string& type, json data, std::string op_id = "") {
    if (op_id.empty())
        op_id = "w_" + std::to_string(++ops_made);
    return socket.push(topic_of(who), "op", {{"opId", op_id}, {"type", type}, {"data", std::move(data)}});
}

// Asks the service afresh at each call, so the result shows what the requests before it left. The
// question is an "op" too, with an id of its own.
json state_of(WsClient& socket, const SignedIn& who) {
    return request(socket, who, "snapshot", json::object())["response"]["state"];
}

// The days map a day key to the device's total for that day, not to beans added since the last
// request: sending 400 twice still means 400.
json earn_data(const TestServer& server, json days) {
    return {{"days", std::move(days)}, {"clientToday", day(server)}};
}

// The balance from its figures, as every state must show it.
void expect_identity(const json& state) {
    // The terms are the starting grant, the days still kept singly, the days folded away, the
    // bonuses and the legacy correction, less what was spent. For an account that filled two days
    // and bought nothing: 100 + 700 + 0 + 0 + 0 - 0 = 800.
    const json& e = state["economy"];
    int64_t daily = 0;
    for (const auto& [d, beans] : e["dailyEarned"].items()) {
        // 350 is the most one day may count over all devices together, so the check is on the
        // day's sum and not on each device's share.
        EXPECT_LE(beans.get<int64_t>(), 350) << d;
        daily += beans.get<int64_t>();
    }
    // The legacy figure may be missing, which counts as 0, and may be negative: a device that
    // brought 60 beans where the service counted 180 has a legacy of -120.
    EXPECT_EQ(e["balance"].get<int64_t>(), e["granted"].get<int64_t>() + daily + e["archivedEarned"].get<int64_t>() +
                                               e["bonusEarned"].get<int64_t>() + e.value("legacy", int64_t{0}) -
                                               e["totalSpent"].get<int64_t>())
        << state.dump();
    EXPECT_GE(e["balance"].get<int64_t>(), 0);
}

// Takes the contents of the wallet's tables, for comparing before and after. The sync_sections
// table belongs here because profile.set writes the profile there and not to a wallet table.
std::vector<std::string> wallet_rows(const TestServer& server) {
    std::vector<std::string> all;
    for (const char* table : {"wallets", "wallet_daily", "wallet_devices", "wallet_bonuses", "wallet_inventory",
                              "wallet_room", "wallet_requests", "sync_sections"}) {
        auto values = server.database().raw_values(table);
        // The database promises no row order without ORDER BY, so the values are sorted to make
        // two readings comparable. The sort runs over single values, not rows, and the table's
        // name put in front keeps one table's values apart from the next one's.
        std::sort(values.begin(), values.end());
        all.push_back(std::string(table) + ":");
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

json next_patch(WsClient& socket) {
    return next_push(socket, "patch");
}

TEST(WalletCatalog, the_built_in_catalogue_has_every_price_unlock_and_window) {
    const auto& catalog = wallet::Catalog::built_in();
    EXPECT_EQ(catalog.item_count(), 97u + 2u);
    EXPECT_EQ(catalog.keepsake_count(), 31u);
    struct Case {
        const char* id;
        std::optional<int64_t> price;
        bool shop;
        std::optional<std::string> keepsake;
    };
    // No price and a price of 0 are different things. The themes cost 0 and are in the shop, while
    // wall@moss has no price, isn't in the shop and names the keepsake that brings it.
    const Case cases[] = {{"wall@sage", 120, true, {}},      {"sofa@cloud", 750, true, {}},
                          {"desk@oak", 650, true, {}},       {"wall@moss", {}, false, "days_30"},
                          {"sage-morning", 0, true, {}},     {"midnight-loft", 0, true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto* item = catalog.item(c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->price, c.price);
        EXPECT_EQ(item->shop, c.shop);
        EXPECT_EQ(item->keepsake, c.keepsake);
    }
    // The link between a keepsake and its piece is stored on both sides: wall@moss names days_30,
    // and days_30 must list wall@moss among what it unlocks. Changing one without the other fails
    // here or in the cases above.
    EXPECT_EQ(catalog.keepsake("days_30")->beans, 100);
    EXPECT_EQ(catalog.keepsake("days_30")->unlocks, std::vector<std::string>{"wall@moss"});
    EXPECT_EQ(catalog.keepsake("launch_2026")->from, sync::day_index("2026-11-24"));
    EXPECT_EQ(catalog.keepsake("launch_2026")->to, sync::day_index("2026-12-24"));
    EXPECT_FALSE(catalog.keepsake("checkin_7")->live);
    // A layer that can be taken out accepts the value "none" in room.set; the room test below
    // relies on the same two answers for the poster and the sofa.
    EXPECT_TRUE(wallet::take_out_layer("poster"));
    EXPECT_FALSE(wallet::take_out_layer("sofa"));
}

// Each device reports a day's total, and the service counts only what is new from that device and
// still fits under the day's cap. The cases run in order on one account, each building on the rows
// the earlier ones left.
TEST(Wallet, earning_counts_each_day_once_within_the_cap_over_all_devices) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto on_phone = wallet_socket(server, server.port(), phone);
    auto on_computer = wallet_socket(server, server.port(), computer);
    const std::string today = day(server), yesterday = day(server, -1);

    struct Case {
        bool phone_sends;
        json days;
        json added;       // what the answer says was counted
        int64_t today_total; // the day's count afterwards, over both devices
    };
    // Yesterday traced: the computer's 200 is counted in full, then the phone's 200 finds 350 -
    // 200 = 150 left and counts 150. The phone's later total of 100 is below what it already has,
    // so nothing is added and nothing is taken away.
    const Case cases[] = {
        {true, {{today, 400}}, {{today, 350}}, 350},             // one device: the cap
        {true, {{today, 400}}, json::object(), 350},             // sent again: nothing
        {false, {{today, 200}}, json::object(), 350},            // the other device: the day is full
        {false, {{yesterday, 200}}, {{yesterday, 200}}, 350},
        {true, {{yesterday, 200}}, {{yesterday, 150}}, 350},     // 200 + 200 on two devices: 350
        {true, {{yesterday, 100}}, json::object(), 350},         // a lower total takes nothing back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days.dump());
        WsClient& socket = c.phone_sends ? *on_phone : *on_computer;
        const SignedIn& who = c.phone_sends ? phone : computer;
        const json reply = request(socket, who, "earn", earn_data(server, c.days));
        ASSERT_EQ(reply["status"], "ok") << reply.dump();
        // A day that counted nothing is left out of the answer: the expected value is an empty
        // object, not the day with 0.
        EXPECT_EQ(reply["response"]["added"], c.added);
        const json state = state_of(socket, who);
        EXPECT_EQ(state["economy"]["dailyEarned"][today], c.today_total);
        expect_identity(state);
    }
    const json state = state_of(*on_phone, phone);
    EXPECT_EQ(state["economy"]["dailyEarned"][yesterday], 350);
    // The share kept for a device is what was counted for it, so the phone shows 150 though it
    // sent 200.
    EXPECT_EQ(state["economy"]["dailyByDevice"][yesterday], json({{"computer-1", 200}, {"phone-1", 150}}));
    // The first 100 is what a new account is granted before it earns anything.
    EXPECT_EQ(state["economy"]["balance"], 100 + 350 + 350);
    // The last sync is the day on which the device reported, not the day its beans are for: the
    // computer had only yesterday's beans counted and still shows today.
    EXPECT_EQ(state["devices"], json({{"computer-1", {{"lastSyncDate", today}}}, {"phone-1", {{"lastSyncDate", today}}}}));
    // The rows: one per day and device, the devices' last sync, the figures.
    const auto daily = server.database().raw_values("(SELECT day, device, beans FROM wallet_daily ORDER BY day, device) AS d");
    // Days are stored as day numbers and not as date texts, so the expected values are built from
    // the same index. The query's ORDER BY makes the order certain: yesterday's two devices by
    // name, then today's single row. The computer has no row for today, since nothing was counted
    // for it.
    const std::string t = std::to_string(*sync::day_index(today)), y = std::to_string(*sync::day_index(yesterday));
    EXPECT_EQ(daily, std::vector<std::string>({y, "computer-1", "200", y, "phone-1", "150", t, "phone-1", "350"}));
    EXPECT_EQ(server.database().raw_values("(SELECT balance, total_spent FROM wallets) AS w"),
              std::vector<std::string>({"800", "0"}));
}

// Sixty days back is about as old as earn accepts, for the hostile cases below show 61 days back
// refused. So the test makes an old day by earning first and moving the clock afterwards.
TEST(Wallet, days_older_than_62_fold_into_the_archive_and_the_balance_stays) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = wallet_socket(server, server.port(), phone);
    ASSERT_EQ(request(*socket, phone, "earn", earn_data(server, {{day(server, -60), 30}, {day(server), 20}}))["status"], "ok");
    // The first day is now 63 days old and past the limit of 62, and the second is 3 days old. The
    // next earn folds the first into the archive, leaving two single days: 100 + 30 + 20 + 5 =
    // 155.
    server.clock.advance(3 * day_ms);
    auto later = wallet_socket(server, server.port(), phone);
    ASSERT_EQ(request(*later, phone, "earn", earn_data(server, {{day(server), 5}}))["status"], "ok");
    const json e = state_of(*later, phone)["economy"];
    EXPECT_EQ(e["archivedEarned"], 30);
    EXPECT_EQ(e["dailyEarned"].size(), 2u);
    EXPECT_EQ(e["balance"], 155);
}

TEST(Wallet, claims_pay_a_keepsake_or_floor_round_once_and_refuse_the_rest) {
    TestServer server(roomy());
    // Inside the launch event's window.
    server.clock.advance(sync::noon_ms(sync::day_index("2026-12-01").value()) - server.clock.now());
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = wallet_socket(server, server.port(), phone);
    const std::string today = day(server);
    struct Case {
        json data;
        std::string status_or_code;
        int64_t paid;
    };
    // The order matters, since each case meets what the earlier ones claimed. Floor rounds must be
    // claimed in turn and each on a later day than the one before: round 2 is refused until round
    // 1 is paid for yesterday, refused again for yesterday, and paid for today. Round 3 then has
    // to wait for tomorrow, a day the service still accepts though it refuses one five days ahead.
    const Case cases[] = {
        {{{"kind", "milestone"}, {"key", "habits_10"}, {"day", today}}, "ok", 50},
        {{{"kind", "milestone"}, {"key", "habits_10"}, {"day", day(server, -1)}}, "already_done", 0},
        {{{"kind", "milestone"}, {"key", "no_such_keepsake"}, {"day", today}}, "CLAIM_REFUSED", 0},
        {{{"kind", "milestone"}, {"key", "launch_2026"}, {"day", "2026-11-20"}}, "CLAIM_REFUSED", 0}, // before the window
        {{{"kind", "milestone"}, {"key", "launch_2026"}, {"day", today}}, "ok", 50},
        {{{"kind", "milestone"}, {"key", "first_focus"}, {"day", day(server, 5)}}, "CLAIM_REFUSED", 0},  // a day to come
        {{{"kind", "item"}, {"key", "wall@moss"}}, "CLAIM_REFUSED", 0},   // days_30 isn't claimed
        {{{"kind", "milestone"}, {"key", "days_30"}, {"day", today}}, "ok", 100},
        {{{"kind", "item"}, {"key", "wall@moss"}}, "already_done", 0},    // came with the keepsake
        {{{"kind", "item"}, {"key", "wall@sage"}}, "CLAIM_REFUSED", 0},   // a shop piece
        {{{"kind", "floor-bribe"}, {"key", 2}, {"day", today}}, "CLAIM_REFUSED", 0},
        {{{"kind", "floor-bribe"}, {"key", 1}, {"day", day(server, -1)}}, "ok", 17},
        {{{"kind", "floor-bribe"}, {"key", 1}, {"day", today}}, "already_done", 0},
        {{{"kind", "floor-bribe"}, {"key", 2}, {"day", day(server, -1)}}, "CLAIM_REFUSED", 0}, // same day
        {{{"kind", "floor-bribe"}, {"key", 2}, {"day", today}}, "ok", 11},
        {{{"kind", "floor-bribe"}, {"key", 3}, {"day", today}}, "CLAIM_REFUSED", 0},
        {{{"kind", "floor-bribe"}, {"key", 3}, {"day", day(server, 1)}}, "ok", 7},
        {{{"kind", "floor-bribe"}, {"key", 4}, {"day", day(server, 1)}}, "CLAIM_REFUSED", 0},
    };
    int64_t bonus = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        const json reply = request(*socket, phone, "claim", c.data);
        // A claim made before isn't an error: it answers ok with the status already_done and pays
        // 0. Only a claim that breaks a rule comes back as an error, with a code and the id of the
        // request.
        if (c.status_or_code == "ok" || c.status_or_code == "already_done") {
            ASSERT_EQ(reply["status"], "ok") << reply.dump();
            EXPECT_EQ(reply["response"], json({{"status", c.status_or_code}, {"paid", c.paid}}));
        } else {
            EXPECT_EQ(reply["status"], "error");
            EXPECT_EQ(reply["response"]["code"], c.status_or_code) << reply.dump();
            EXPECT_TRUE(reply["response"].contains("opId"));
        }
        // Refused and repeated cases carry 0, so the running sum stays put and the state must show
        // that nothing was paid. The whole run pays 50 + 50 + 100 + 17 + 11 + 7 = 235.
        bonus += c.paid;
        const json state = state_of(*socket, phone);
        EXPECT_EQ(state["economy"]["bonusEarned"], bonus);
        expect_identity(state);
    }
    const json state = state_of(*socket, phone);
    // The day of the first claim is the one kept: habits_10 was sent again with yesterday's date
    // and still shows today.
    EXPECT_EQ(state["economy"]["bonusesClaimed"]["milestones"],
              json({{"days_30", today}, {"habits_10", today}, {"launch_2026", today}}));
    EXPECT_EQ(state["economy"]["bonusesClaimed"]["floorBribes"], json({day(server, -1), today, day(server, 1)}));
    EXPECT_TRUE(state["inventory"].contains("wall@moss"));
    // Three keepsakes and three floor rounds. The wall@moss that came with days_30 is a piece in
    // the inventory and adds no row here.
    EXPECT_EQ(server.database().row_count("wallet_bonuses"), 6);
    // A claim sent again under its request id (its answer lost) pays nothing more.
    const std::string id = "bonus:" + phone.user_id + ":milestone:first_habit:" + today;
    const json claim = {{"kind", "milestone"}, {"key", "first_habit"}, {"day", today}};
    EXPECT_EQ(request(*socket, phone, "claim", claim, id)["response"]["paid"], 50);
    EXPECT_EQ(request(*socket, phone, "claim", claim, id)["response"], json({{"status", "already_done"}, {"paid", 0}}));
    EXPECT_EQ(state_of(*socket, phone)["economy"]["bonusEarned"], bonus + 50);
    // Claims leave no remembered request. What stops a second payment is the bonus already
    // recorded, which is why the repeat answers already_done with 0, where a repeated purchase
    // gets its first answer back.
    EXPECT_EQ(server.database().row_count("wallet_requests"), 0);
}

TEST(Wallet, a_purchase_is_charged_once_and_answers_each_refusal) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = wallet_socket(server, server.port(), phone);
    struct Case {
        std::string request_id;
        std::string item;
        int64_t expected;
        std::string code; // "" for a charge
        int64_t charged_or_short;
    };
    // The cases share one wallet that starts with 100 beans. In p4 the beans are too few as well,
    // 100 against a price of 120, and the answer is still PRICE_CHANGED: the price is compared
    // before the balance. A known id with another item is refused as reused, while a new id for an
    // owned piece meets ALREADY_OWNED.
    const Case cases[] = {
        {"p1", "wall@sage", 120, "INSUFFICIENT_BALANCE", 20}, // 100 beans: 20 short
        {"p2", "wall@nothing", 120, "ITEM_NOT_FOUND", 0},
        {"p3", "wall@moss", 0, "ITEM_UNAVAILABLE", 0},
        {"p4", "wall@sage", 100, "PRICE_CHANGED", 0},
        {"earn", "", 0, "", 0},                                 // 350 beans more
        {"p5", "wall@sage", 120, "", 120},
        {"p5", "wall@sage", 120, "", 120},                      // sent again: the first answer, no charge
        {"p5", "wall@sky", 120, "REQUEST_ID_REUSED", 0},
        {"p6", "wall@sage", 120, "ALREADY_OWNED", 0},
        {"p7", "midnight-loft", 0, "", 0},                      // a free theme
    };
    int64_t spent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_id + " " + c.item);
        // This row is a step and not a purchase: it adds the 350 beans that p5 needs, after the
        // refusal for too few beans has been seen.
        if (c.request_id == "earn") {
            ASSERT_EQ(request(*socket, phone, "earn", earn_data(server, {{day(server), 350}}))["status"], "ok");
            continue;
        }
        const json reply = request(*socket, phone, "purchase", {{"itemId", c.item}, {"expectedPrice", c.expected}}, c.request_id);
        if (c.code.empty()) {
            ASSERT_EQ(reply["status"], "ok") << reply.dump();
            EXPECT_EQ(reply["response"], json({{"status", "ok"}, {"charged", c.charged_or_short}}));
            // The repeated p5 answers charged 120 again, but that is the first answer played back,
            // so it is added only while nothing has been spent. This works because p5 is the first
            // row to be charged.
            if (c.request_id != "p5" || spent == 0)
                spent += c.charged_or_short;
        } else {
            EXPECT_EQ(reply["response"]["code"], c.code) << reply.dump();
            if (c.code == "INSUFFICIENT_BALANCE") {
                EXPECT_EQ(reply["response"]["shortBy"], c.charged_or_short);
            }
        }
        const json state = state_of(*socket, phone);
        EXPECT_EQ(state["economy"]["totalSpent"], spent);
        expect_identity(state);
    }
    const json state = state_of(*socket, phone);
    EXPECT_EQ(state["economy"]["balance"], 100 + 350 - 120);
    // The bought wall and the free theme: a purchase at price 0 charges nothing but still records
    // the piece as owned.
    EXPECT_EQ(state["inventory"].size(), 2u);
    EXPECT_EQ(state["inventory"]["wall@sage"]["count"], 1);
}

// The service remembers the last 50 purchase requests of a user. This test pushes one out of that
// memory and checks that owning the piece then prevents the second charge.
TEST(Wallet, a_forgotten_request_id_finds_the_piece_owned_rather_than_charging_again) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = wallet_socket(server, server.port(), phone);
    request(*socket, phone, "earn", earn_data(server, {{day(server), 350}}));
    ASSERT_EQ(request(*socket, phone, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}}, "first")["status"], "ok");
    // These purchases are refused, yet they are remembered like any other and take up room. With
    // "first" they make exactly 50, so nothing has been dropped so far.
    for (int i = 0; i < 49; ++i)
        request(*socket, phone, "purchase", {{"itemId", "wall@nothing"}, {"expectedPrice", 120}}, "other-" + std::to_string(i));
    // Still remembered after 49 others: the first answer again.
    EXPECT_EQ(request(*socket, phone, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}}, "first")["response"],
              json({{"status", "ok"}, {"charged", 120}}));
    // The request that makes 51, so the oldest goes. That is "first", though it was asked for
    // again a moment ago: a repeat doesn't renew its place. The count stays at 50.
    request(*socket, phone, "purchase", {{"itemId", "wall@nothing"}, {"expectedPrice", 120}}, "other-49");
    EXPECT_EQ(server.database().row_count("wallet_requests"), 50);
    const json again = request(*socket, phone, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}}, "first");
    EXPECT_EQ(again["response"]["code"], "ALREADY_OWNED") << again.dump();
    EXPECT_EQ(state_of(*socket, phone)["economy"]["totalSpent"], 120);
}

TEST(Wallet, room_choices_take_owned_pieces_and_the_newer_clock_wins) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    auto socket = wallet_socket(server, server.port(), phone);
    request(*socket, phone, "earn", earn_data(server, {{day(server), 350}}));
    request(*socket, phone, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}});
    const int64_t now = server.clock.now();
    // Builds a clock value a given number of milliseconds from one fixed moment, so the cases can
    // be older or newer than one another by exact amounts. The node name decides between two
    // values with the same time.
    const auto at = [&](int64_t offset, const char* node = "aaaaaa") { return sync::format_hlc({now + offset, 0, node}); };
    struct Case {
        std::string key;
        json value;
        std::string hlc;
        std::string outcome; // status, or error code
    };
    // Each key has a clock of its own: the poster's at(1) is accepted after the wall already
    // stands at at(2). A refused choice leaves no clock behind. In the last case 61 seconds ahead
    // is cut to 60 as well, which ties with the stored time, and node aaaaaa loses to bbbbbb.
    const Case cases[] = {
        {"wall", "sage", at(1), "NOT_OWNED"},
        {"wall", "sky", at(2), "ok"},
        {"wall", nullptr, at(1), "already_done"},          // older
        {"poster", "none", at(1), "ok"},
        {"sofa", "none", at(1), "BAD_REQUEST"},            // a sofa can't be taken out
        {"theme", "midnight-loft", at(1), "ok"},           // free themes are everyone's
        {"theme", "no-such-theme", at(1), "NOT_OWNED"},
        {"window", "sky", at(1), "BAD_REQUEST"},           // no such layer
        {"wall", nullptr, at(10 * minute_ms, "bbbbbb"), "ok"}, // far ahead: clamped to a minute
        {"wall", "sky", at(61'000), "already_done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value.dump());
        const json reply = request(*socket, phone, "room.set", {{"key", c.key}, {"value", c.value}, {"hlc", c.hlc}});
        if (reply["status"] == "ok")
            EXPECT_EQ(reply["response"]["status"], c.outcome);
        else
            EXPECT_EQ(reply["response"]["code"], c.outcome) << reply.dump();
    }
    const json room = state_of(*socket, phone)["room"];
    // Clearing the wall stores null together with its clock rather than deleting the row, so an
    // older choice that arrives later still loses.
    EXPECT_EQ(room["wall"], json({{"value", nullptr}, {"hlc", at(60'000, "bbbbbb")}}));
    EXPECT_EQ(room["poster"]["value"], "none");
    EXPECT_EQ(room["theme"]["value"], "midnight-loft");
    // One row each for wall, poster and theme. The refused choices for the sofa, the window and
    // the unknown theme left none.
    EXPECT_EQ(server.database().row_count("wallet_room"), 3);
}

TEST(Wallet, profile_changes_reach_the_habit_syncs_profile_with_the_newer_time_winning) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto socket = wallet_socket(server, server.port(), phone);
    auto other = wallet_socket(server, server.port(), computer);
    const int64_t now = server.clock.now();
    struct Case {
        json fields;
        int64_t at;
        std::string outcome;
    };
    // Times are compared for each field by itself. An older name is ignored but still answers ok,
    // unlike room.set, which says already_done. A blank name and one of 13 characters are refused.
    const Case cases[] = {
        {{{"catName", "Miso"}, {"theme", "midnight-loft"}}, now - 1000, "ok"},
        {{{"catName", "Old"}}, now - 2000, "ok"},             // older: ignored
        {{{"catName", "   "}}, now, "BAD_REQUEST"},
        {{{"catName", "Thirteen char"}}, now, "BAD_REQUEST"},
        {{{"theme", "no-such"}}, now, "BAD_REQUEST"},
        {{{"theme", "sage-morning"}}, now + day_ms, "ok"},   // clamped to a minute ahead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        const json reply = request(*socket, phone, "profile.set", {{"fields", c.fields}, {"at", c.at}});
        if (c.outcome == "ok")
            EXPECT_EQ(reply["status"], "ok") << reply.dump();
        else
            EXPECT_EQ(reply["response"]["code"], c.outcome) << reply.dump();
    }
    // The other device hears of it as the habit sync's delta.
    const WsEvent delta = other->next(10s);
    ASSERT_EQ(delta.kind, WsEvent::Kind::Frame) << delta.detail;
    EXPECT_EQ(delta.frame[3], "delta") << delta.frame.dump();
    EXPECT_EQ(delta.frame[4]["sections"]["profile"]["catName"], "Miso") << delta.frame.dump();
    const auto body = server.database().raw_values("(SELECT body FROM sync_sections WHERE name = 'profile') AS p");
    // There is one profile for the user and not one for each device, though two are signed in.
    ASSERT_EQ(body.size(), 1u);
    const json profile = json::parse(body[0]);
    EXPECT_EQ(profile["catName"], "Miso");
    EXPECT_EQ(profile["theme"], "sage-morning");
    // The plain time a device sends is turned into a clock value with a fixed node name, one for
    // each field. The theme's time, a day ahead, was cut to 60 seconds ahead, so a device with a
    // wrong clock can't block later changes for long.
    EXPECT_EQ(profile["h"]["catName"], sync::format_hlc({now - 1000, 0, "~~~~~~"}));
    EXPECT_EQ(profile["h"]["theme"], sync::format_hlc({now + 60'000, 0, "~~~~~~"}));
}

// Sends random requests from two devices and checks the sum after each one. The answers are
// ignored, since many requests are meant to be refused; what counts is that no order of them
// breaks the balance.
TEST(Wallet, the_balance_is_the_sum_of_its_figures_after_seeded_random_runs) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto on_phone = wallet_socket(server, server.port(), phone);
    auto on_computer = wallet_socket(server, server.port(), computer);
    const std::vector<std::string> items = {"wall@sage", "wall@sky", "wall@blush", "wall@sand", "midnight-loft"};
    const std::vector<std::string> keepsakes = {"first_habit", "habits_10", "first_focus", "days_30", "detox_first"};
    for (const unsigned seed : {1u, 2u, 3u}) {
        // The generator gives the same numbers on every platform for a given seed, and taking
        // remainders keeps it so where a library's distributions could differ. The seed and step
        // in a failure message are thus enough to run it again.
        std::mt19937 random(seed);
        for (int step = 0; step < 40; ++step) {
            const bool phone_sends = random() % 2;
            WsClient& socket = phone_sends ? *on_phone : *on_computer;
            const SignedIn& who = phone_sends ? phone : computer;
            switch (random() % 4) {
            case 0:
                // Up to four days back and up to 499 beans, so some totals go over the cap of 350.
                // The cast to int comes before the minus sign, since negating an unsigned number
                // would wrap round to a huge one.
                request(socket, who, "earn", earn_data(server, {{day(server, -static_cast<int>(random() % 5)), random() % 500}}));
                break;
            case 1:
                request(socket, who, "claim", {{"kind", "milestone"}, {"key", keepsakes[random() % keepsakes.size()]}, {"day", day(server)}});
                break;
            case 2: {
                const std::string& item = items[random() % items.size()];
                // The price has to match or the answer would always be PRICE_CHANGED and nothing
                // would ever be bought: the theme is free and the four walls cost 120 each.
                request(socket, who, "purchase", {{"itemId", item}, {"expectedPrice", item == "midnight-loft" ? 0 : 120}});
                break;
            }
            default:
                // Rounds 1 to 3 on yesterday, today or tomorrow, so rounds arrive out of turn and
                // on repeated days as well as in the right order.
                request(socket, who, "claim", {{"kind", "floor-bribe"}, {"key", 1 + random() % 3}, {"day", day(server, static_cast<int>(random() % 3) - 1)}});
            }
            const json state = state_of(socket, who);
            expect_identity(state);
            if (::testing::Test::HasFailure())
                FAIL() << "seed " << seed << " step " << step;
        }
        // The account is kept from one seed to the next, so the later seeds start from owned
        // pieces and claimed bonuses. The new day gives the next run fresh days to fill, and both
        // devices join again on it.
        server.clock.advance(day_ms);
        on_phone = wallet_socket(server, server.port(), phone);
        on_computer = wallet_socket(server, server.port(), computer);
    }
    // The stored balance is the state's.
    const json state = state_of(*on_phone, phone);
    // The balance is also a column of its own, and purchases must not work from a figure that has
    // drifted from the one the state shows.
    EXPECT_EQ(server.database().raw_values("(SELECT balance FROM wallets) AS w"),
              std::vector<std::string>{std::to_string(state["economy"]["balance"].get<int64_t>())});
}

// The same purchase sent at once on two sockets: one charge, and both hear
// the same answer.
void expect_one_charge(uint16_t port_a, uint16_t port_b, TestServer& server) {
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto a = wallet_socket(server, port_a, phone);
    auto b = wallet_socket(server, port_b, computer);
    request(*a, phone, "earn", earn_data(server, {{day(server), 350}}));
    // Four rounds give the two requests several chances to meet in different orders. Each round
    // has its own piece and its own id, and both devices send that same id, so an id must be known
    // for the whole user and not for one device.
    for (int round = 0; round < 4; ++round) {
        const std::string item = std::vector<std::string>{"wall@sage", "wall@sky", "wall@blush", "wall@sand"}[round];
        const std::string id = "buy-" + std::to_string(round);
        json first, second;
        // Each thread uses only its own socket, and the second answer is read after the join.
        // Which request gets there first doesn't matter: the later one must be given the earlier
        // one's answer.
        std::thread other([&] { second = request(*b, computer, "purchase", {{"itemId", item}, {"expectedPrice", 120}}, id); });
        first = request(*a, phone, "purchase", {{"itemId", item}, {"expectedPrice", 120}}, id);
        other.join();
        EXPECT_EQ(first, second);
    }
    // In the fourth round 450 - 360 = 90 beans are left, and both sockets must hear the same
    // refusal.
    const json state = state_of(*a, phone);
    // 450 beans: three pieces at 120 each, and the fourth 30 short.
    EXPECT_EQ(state["economy"]["totalSpent"], 360);
    EXPECT_EQ(state["inventory"].size(), 3u);
    expect_identity(state);
}

TEST(Wallet, the_same_purchase_on_two_sockets_at_once_is_charged_once) {
    TestServer server(roomy());
    expect_one_charge(server.port(), server.port(), server);
}

TEST(Wallet, the_same_purchase_on_two_nodes_at_once_is_charged_once) {
    TestServer server(roomy());
    if (!server.database().postgres())
        GTEST_SKIP() << "several nodes share a PostgreSQL database";
    // The two nodes are separate processes with only the database in common, so a request seen by
    // one can be recognised by the other only through what is stored there.
    OtherNode other(server);
    ASSERT_NE(other.port(), 0) << other.child().error_text();
    expect_one_charge(server.port(), other.port(), server);
}

TEST(Wallet, a_change_reaches_the_users_other_sockets_as_a_patch_of_its_parts) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    const auto stranger = server.sign_in_guest("phone-2");
    auto on_phone = wallet_socket(server, server.port(), phone);
    auto on_computer = wallet_socket(server, server.port(), computer);
    auto on_stranger = wallet_socket(server, server.port(), stranger);

    request(*on_phone, phone, "earn", earn_data(server, {{day(server), 350}}));
    // The socket that made the change gets the patch too. It holds only the parts that changed:
    // earning touches the figures and the device's last sync, not the room.
    for (WsClient* socket : {on_phone.get(), on_computer.get()}) {
        const json patch = next_patch(*socket);
        EXPECT_EQ(patch["rev"], 1);
        EXPECT_EQ(patch["sections"]["economy"]["balance"], 450);
        EXPECT_TRUE(patch["sections"].contains("devices"));
        EXPECT_FALSE(patch["sections"].contains("room"));
    }
    request(*on_computer, computer, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}});
    for (WsClient* socket : {on_phone.get(), on_computer.get()}) {
        const json patch = next_patch(*socket);
        EXPECT_EQ(patch["rev"], 2);
        EXPECT_EQ(patch["sections"]["economy"]["totalSpent"], 120);
        EXPECT_TRUE(patch["sections"]["inventory"].contains("wall@sky"));
    }
    // A refusal changes nothing and tells nobody; a socket that joined
    // without syncing (and so has no wallet state) hears nothing either.
    auto plain = std::make_unique<WsClient>(server.port(), socket_target(phone.token));
    ASSERT_EQ(plain->join(topic_of(phone), {{"deviceId", "install"}})["response"], json::object());
    // The piece is owned since the last purchase and the id is new, so this is refused. The
    // patches before it have all been read, so anything heard now would come from the refusal; for
    // the stranger's socket, the silence covers the earlier changes too.
    request(*on_computer, computer, "purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 120}});
    for (WsClient* socket : {on_phone.get(), on_computer.get(), on_stranger.get(), plain.get()})
        expect_quiet(*socket);
    request(*on_phone, phone, "claim", {{"kind", "milestone"}, {"key", "first_habit"}, {"day", day(server)}});
    // The number follows straight on from 2, which shows that the refused purchase used no
    // revision.
    EXPECT_EQ(next_patch(*on_computer)["rev"], 3);
    expect_quiet(*plain);
}

TEST(Wallet, a_change_reaches_a_socket_on_another_node) {
    TestServer server(roomy());
    if (!server.database().postgres())
        GTEST_SKIP() << "several nodes share a PostgreSQL database";
    OtherNode other(server);
    ASSERT_NE(other.port(), 0) << other.child().error_text();
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    auto on_phone = wallet_socket(server, server.port(), phone);
    auto on_computer = wallet_socket(server, other.port(), computer);
    // The change is made on this server while the computer's socket is on the other node, so the
    // patch has to travel between the two processes to arrive.
    request(*on_phone, phone, "claim", {{"kind", "milestone"}, {"key", "first_habit"}, {"day", day(server)}});
    const json patch = next_patch(*on_computer);
    EXPECT_EQ(patch["rev"], 1);
    EXPECT_EQ(patch["sections"]["economy"]["bonusEarned"], 50);
}

TEST(Wallet, a_first_contact_bootstrap_applies_once_and_mints_nothing) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const std::string today = day(server);
    // A bootstrap brings what a device gathered before it first met the service. Here it holds a
    // huge claimed balance, a day over the cap, a day far too old, a bonus listed twice, floor
    // rounds out of order, an unknown piece and a sofa that isn't owned, so each rule for what is
    // taken over is met once.
    const json bootstrap = {
        {"wallet", {{"coins", 1'000'000}, {"lifetimeCoins", 1'000'000}}},
        {"earned", {{today, {{"habit", 300}, {"focus", 200}}}, {day(server, -1), {{"habit", 40}}}, {day(server, -200), {{"habit", 40}}}}},
        {"bonuses", {{{"type", "milestone"}, {"id", "first_habit"}, {"day", today}, {"coins", 50}},
                     {{"type", "milestone"}, {"id", "first_habit"}, {"day", today}, {"coins", 50}},
                     {{"type", "floor-bribe"}, {"round", 2}, {"day", today}, {"coins", 11}},
                     {{"type", "floor-bribe"}, {"round", 1}, {"day", day(server, -1)}, {"coins", 17}}}},
        {"inventory", {{"items", {{"wall@sky", {{"count", 1}, {"acquiredAt", "2024-04-01T00:00:00.000Z"}}},
                                  {"retired@piece", {{"count", 1}}}}}}},
        {"room", {{"wall", "sky"}, {"sofa", "cloud"}, {"theme", "midnight-loft"}}},
    };
    json joined;
    auto socket = wallet_socket(server, server.port(), phone, &joined, bootstrap);
    EXPECT_EQ(joined["bootstrap"], json({{"applied", true}}));
    // Today's 300 + 200 is cut to 350, yesterday's 40 stands, and the day 200 days back is
    // dropped, which makes 390. The bonuses make 50 + 17 + 11 = 78 with the repeated one counted
    // once. With the grant that is 568, and the million coins change nothing.
    const json& e = joined["state"]["economy"];
    // The balance takes what the service counts, not what the device says.
    EXPECT_EQ(e["dailyEarned"], json({{day(server, -1), 40}, {today, 350}}));
    EXPECT_EQ(e["bonusEarned"], 50 + 17 + 11);
    EXPECT_EQ(e["balance"], 100 + 390 + 78);
    EXPECT_EQ(e["legacy"], 0);
    EXPECT_TRUE(joined["state"]["inventory"].contains("wall@sky"));
    EXPECT_FALSE(joined["state"]["inventory"].contains("retired@piece"));
    // The room may use wall@sky because the same bootstrap brought the piece, so the inventory has
    // to be taken over before the room is checked against it.
    EXPECT_EQ(joined["state"]["room"]["wall"]["value"], "sky");
    EXPECT_FALSE(joined["state"]["room"].contains("sofa")); // not owned
    expect_identity(joined["state"]);

    // Once only: a second one changes nothing.
    json again;
    auto second = wallet_socket(server, server.port(), phone, &again, bootstrap);
    EXPECT_EQ(again["bootstrap"], json({{"applied", false}}));
    // An unchanged revision shows that the second bootstrap wrote nothing, beyond the answer
    // saying it wasn't applied.
    EXPECT_EQ(again["state"]["rev"], joined["state"]["rev"]);

    // A device that spent beans locally brings fewer than the service counts.
    const auto other = server.sign_in_guest("phone-2");
    json spent;
    auto third = wallet_socket(server, server.port(), other, &spent,
                               {{"wallet", {{"coins", 60}}}, {"earned", {{today, {{"habit", 80}}}}}});
    EXPECT_EQ(spent["bootstrap"], json({{"applied", true}}));
    EXPECT_EQ(spent["state"]["economy"]["balance"], 60);
    // The service counts 100 + 80 = 180 but the device has only 60 left. The lower figure is
    // believed, and the difference of -120 goes into legacy so that the sum still holds.
    EXPECT_EQ(spent["state"]["economy"]["legacy"], 60 - 180);
    expect_identity(spent["state"]);

    // A malformed one is not applied, and the join still succeeds.
    const auto fourth = server.sign_in_guest("phone-3");
    // The last one has a valid wallet beside an impossible count, so a single bad part must reject
    // the whole bootstrap. Revision 0 shows that nothing was written for the account, not even the
    // valid part.
    for (const json& bad : {json("text"), json({{"wallet", {{"coins", -1}}}}), json({{"wallet", {{"coins", 1.5}}}}),
                            json({{"wallet", {{"coins", 5}}}, {"inventory", {{"items", {{"wall@sky", {{"count", 100}}}}}}}})}) {
        SCOPED_TRACE(bad.dump());
        json reply;
        auto s = wallet_socket(server, server.port(), fourth, &reply, bad);
        EXPECT_EQ(reply["bootstrap"], json({{"applied", false}}));
        EXPECT_EQ(reply["state"]["rev"], 0);
    }
}

TEST(Wallet, bad_or_hostile_requests_answer_bad_request_and_store_nothing) {
    TestServer server(roomy());
    const auto phone = server.sign_in_guest("phone-1");
    const auto stranger = server.sign_in_guest("phone-2");
    auto socket = wallet_socket(server, server.port(), phone);
    auto strangers = wallet_socket(server, server.port(), stranger);
    // Gives the other account a balance of its own, 100 + 100 = 200, so the end of the test can
    // tell whether anything reached it.
    request(*strangers, stranger, "earn", earn_data(server, {{day(server), 100}}));
    const std::string today = day(server);
    // Sixty-five days in one request, more than the range of days that earn accepts.
    json many = json::object();
    for (int i = 0; i < 65; ++i)
        many[day(server, -i)] = 1;
    // Wrong types, fractions, negative numbers and malformed days stand beside values just out of
    // range: 61 days back, two days ahead, and a clientToday three days ahead.
    const std::vector<std::pair<std::string, json>> cases = {
        {"earn", {{"days", {{today, -5}}}, {"clientToday", today}}},
        {"earn", {{"days", {{today, 2.5}}}, {"clientToday", today}}},
        {"earn", {{"days", {{today, "5"}}}, {"clientToday", today}}},
        {"earn", {{"days", {{"2024-13-01", 5}}}, {"clientToday", today}}},
        {"earn", {{"days", {{day(server, -61), 5}}}, {"clientToday", today}}},
        {"earn", {{"days", {{day(server, 2), 5}}}, {"clientToday", today}}},
        {"earn", {{"days", {{today, 5}}}, {"clientToday", day(server, 3)}}},
        {"earn", {{"days", many}, {"clientToday", today}}},
        {"earn", {{"days", json::array()}, {"clientToday", today}}},
        {"earn", "text"},
        {"claim", {{"kind", "gift"}, {"key", "first_habit"}, {"day", today}}},
        {"claim", {{"kind", "milestone"}, {"key", 5}, {"day", today}}},
        {"claim", {{"kind", "milestone"}, {"key", "first_habit"}, {"day", "yesterday"}}},
        {"claim", {{"kind", "floor-bribe"}, {"key", 0}, {"day", today}}},
        {"claim", {{"kind", "floor-bribe"}, {"key", 1.5}, {"day", today}}},
        {"claim", {{"kind", "item"}, {"key", "Wall@Sky; DROP TABLE wallets"}}},
        {"purchase", {{"itemId", "wall@sky"}, {"expectedPrice", -120}}},
        {"purchase", {{"itemId", "wall@sky"}, {"expectedPrice", 0.5}}},
        {"purchase", {{"itemId", nullptr}, {"expectedPrice", 120}}},
        {"room.set", {{"key", "wall"}, {"value", 5}, {"hlc", sync::format_hlc({server.clock.now(), 0, "aaaaaa"})}}},
        {"room.set", {{"key", "wall"}, {"value", "sky"}, {"hlc", "yesterday"}}},
        {"profile.set", {{"fields", {{"catName", 5}}}, {"at", server.clock.now()}}},
        {"profile.set", {{"fields", {{"catName", "Miso"}}}, {"at", -1}}},
        {"profile.set", {{"fields", "Miso"}, {"at", server.clock.now()}}},
    };
    const auto before = wallet_rows(server);
    for (const auto& [type, data] : cases) {
        SCOPED_TRACE(type + " " + data.dump());
        // All of them share one id, and each still answers BAD_REQUEST rather than
        // REQUEST_ID_REUSED: a malformed request is turned away before its id is remembered.
        const json reply = request(*socket, phone, type, data, "bad-op");
        EXPECT_EQ(reply["status"], "error");
        EXPECT_EQ(reply["response"]["code"], "BAD_REQUEST") << reply.dump();
        EXPECT_EQ(reply["response"]["opId"], "bad-op");
    }
    EXPECT_EQ(wallet_rows(server), before);

    // What a request may not decide is not read: a claim pays the
    // catalogue's beans whatever it names, and beans count for the
    // socket's own device.
    EXPECT_EQ(request(*socket, phone, "claim", {{"kind", "milestone"}, {"key", "first_habit"}, {"day", today}, {"coins", 9999}})["response"]["paid"], 50);
    // The added device field names the other account's device, but the beans must land under
    // phone-1, the device this socket signed in with.
    request(*socket, phone, "earn", {{"days", {{today, 5}}}, {"clientToday", today}, {"device", "phone-2"}});
    const json mine = state_of(*socket, phone);
    EXPECT_EQ(mine["economy"]["dailyByDevice"][today], json({{"phone-1", 5}}));
    // The grant of 100, the catalogue's 50 for first_habit and the 5 just earned.
    EXPECT_EQ(mine["economy"]["balance"], 155);
    // Nothing of it reached the other account.
    EXPECT_EQ(state_of(*strangers, stranger)["economy"]["balance"], 200);
    EXPECT_EQ(state_of(*strangers, stranger)["economy"]["bonusEarned"], 0);
}

TEST(Wallet, the_migration_brings_an_older_database_up_and_an_account_takes_its_wallet_with_it) {
    TestDatabase db;
    const auto list = db.migrations();
    {
        // Opens the database with only the first six migrations, as an older service would have
        // left it. The inner scope closes this store before the full list is applied to the same
        // database.
        auto older = db.open(list.first(6));
        ASSERT_TRUE(older) << older.error();
        EXPECT_EQ((*older)->schema_version().value(), 6);
    }
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(list.size()));
    storage::Account account;
    account.user_id = "u1";
    account.kind = "anonymous";
    storage::Session session;
    session.id = "s1";
    session.user_id = "u1";
    session.token_hash = "h1";
    session.device = {"phone-1", "web", "Phone", "{}"};
    ASSERT_TRUE((*store)->create_account(account, session));
    // Drives the store directly, without a server or sockets, so the moment is passed in by hand
    // as a day and a time that belong together.
    storage::WalletStore wallet(**store);
    const sync::Today today{sync::day_of_ms(1'714'564'800'000), 1'714'564'800'000};
    ASSERT_TRUE(wallet.earn("u1", "s1", {{{today.day, 30}}, today.day}, today));
    ASSERT_TRUE(wallet.claim("u1", "c1", {storage::ClaimKind::Milestone, "first_habit", 0, today.day}, today));
    ASSERT_TRUE(wallet.purchase("u1", "p1", {"wall@sky", 120}, today));
    const auto state = wallet.state("u1");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["economy"]["balance"], 100 + 30 + 50 - 120);
    // One revision for each of the three changes: the earn, the claim and the purchase.
    EXPECT_EQ((*state)["rev"], 3);
    const std::string keys = db.postgres() ? "" : "PRAGMA foreign_keys = ON; ";
    // Only the sessions and the account are deleted by name. The wallet's rows have to go through
    // their foreign keys, so a wallet table added without a cascading key would leave rows behind
    // or stop the delete.
    EXPECT_EQ(db.execute(keys + "DELETE FROM sessions WHERE user_id = 'u1'; DELETE FROM accounts WHERE user_id = 'u1'"), "");
    for (const char* table : {"wallets", "wallet_daily", "wallet_devices", "wallet_bonuses", "wallet_inventory",
                              "wallet_requests"})
        EXPECT_EQ(db.row_count(table), 0) << table;
}

} // namespace
