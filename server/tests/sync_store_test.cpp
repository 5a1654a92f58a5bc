// The habit sync's store on the test run's database (SQLite, or PostgreSQL
// under tests/with-postgres): every operation's rows and what the state
// then says, the seq, stored results, deltas, two stores pushing for one
// user at once, and a database from the service before the sync.

#include "storage/sync_store.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::storage;
using namespace whiskly::server::sync;
using whiskly::server::testing::TestDatabase;
using nlohmann::json;

namespace {

// Exercises SyncStore directly, with no sockets: operations are built as JSON, checked by
// read_batch, applied with store.apply and then read back as a state, a delta or raw rows. The
// clock is this constant, passed in through today, so results don't depend on when the tests run,
// and the offsets given to at() decide which of two writes is newer. Rig ties a database, its
// storage and a store together; a test adds its user before pushing anything for it. Most checks
// go through the state a device would get, the rest through row counts and raw rows.
constexpr int64_t now = 1'714'564'800'000; // 2024-05-01T12:00Z
// Has to name the same day as now. If the two disagreed, the stamps from at() and the days from
// day() would belong to different days.
const int today_index = day_index("2024-05-01").value();
const Today today{today_index, now};

std::string at(int64_t offset, std::string node = "aaaaaa") { return format_hlc({now + offset, 0, std::move(node)}); }
std::string day(int offset) { return day_key(today_index + offset); }

void add_user(Storage& storage, const std::string& id) {
    Account account;
    account.user_id = id;
    account.kind = "anonymous";
    // Three days before now, which is where the createdDay of 2024-04-28 in the states comes from.
    account.created_at = now - 3 * 86'400'000;
    Session session;
    session.id = "s-" + id;
    session.user_id = id;
    session.token_hash = "hash-" + id;
    session.device = {"device-" + id, "web", "Phone", "{}"};
    session.created_at = session.last_seen_at = account.created_at;
    ASSERT_TRUE(storage.create_account(account, session));
}

json fields(const std::string& name) {
    return {{"createdAt", "2024-04-01T08:00:00.000Z"}, {"name", name}, {"icon", "water"}, {"color", "accent"},
            {"schedule", {{"type", "daily"}}}};
}

// Atomic: two threads make ops at once below, and an id made twice would
// be answered from the first op's stored result, its tick never applied.
std::atomic<int> op_count{0};
json op(const std::string& type, json data) {
    return {{"opId", "o_" + std::to_string(++op_count)}, {"type", type}, {"data", std::move(data)}};
}
// The default stamp is a minute before now, so an edit or archive at(0) is newer without further
// care. The id doubles as the habit's name, which lets a check see whether an edit replaced it.
json create(const std::string& id, const std::string& hlc = at(-60'000)) {
    return op("habit.create", {{"habitId", id}, {"fields", fields(id)}, {"hlc", hlc}});
}
json tick(const std::string& id, int offset, bool done, const std::string& hlc) {
    return op("habit.tick", {{"habitId", id}, {"day", day(offset)}, {"done", done}, {"hlc", hlc}});
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse, so
// the storage is open before the store refers to it and outlives it.
struct Rig {
    TestDatabase db;
    std::unique_ptr<Storage> storage = db.open().value();
    SyncStore store{*storage};

    SyncAnswer push(const std::string& user, const std::vector<json>& ops) {
        auto read = read_batch(json(ops), today);
        EXPECT_TRUE(read) << (read ? "" : read.error().message);
        // A batch that read_batch refuses is recorded as a failure and replaced by an empty one,
        // so the test goes on to report more instead of ending in an exception.
        auto answer = store.apply(user, read.value_or(std::vector<Op>{}), today);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer.value_or(SyncAnswer{});
    }
    json state(const std::string& user, std::optional<int64_t> since = std::nullopt) {
        auto state = store.state(user, since, today_index);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        return state.value_or(json());
    }
    std::vector<std::string> raw(const std::string& table) const {
        auto values = db.raw_values(table);
        std::sort(values.begin(), values.end());
        return values;
    }
};

// The days a state's progress entry has set.
std::vector<int> done_days(const json& state, const std::string& id) {
    // The habit must have an entry, because operator[] on a const json doesn't add a missing key.
    // A habit whose only tick was undone still has one, with no bit set.
    const json& entry = state["progress"]["h"][id];
    return days_of(decode_bitset(entry["b"].get<std::string>()).value(), day_index(state["progress"]["from"].get<std::string>()).value());
}

TEST(SyncStore, each_operation_lands_in_its_rows_and_comes_back_in_the_state) {
    struct Case {
        const char* name;
        std::vector<json> before;
        json op;
        const char* status;
        std::function<void(const json& state)> check;
    };
    // Bit i stands for the day i days after from. With from at -window_back, bit window_back - 20
    // is the day 20 days ago, which is what the backfill and the resolution must give back.
    Bitset bits{};
    set_bit(bits, window_back - 20);
    const json backfill_bits = {{"from", day(-window_back)}, {"b", encode_bitset(bits)}};
    const std::vector<Case> cases = {
        {"a create", {}, create("h-a"), "applied",
         [](const json& s) {
             EXPECT_EQ(s["habitIds"], json({"h-a"}));
             EXPECT_EQ(s["habits"]["h-a"]["name"], "h-a");
             // A create gives the whole record one stamp, kept under "*" instead of once for each
             // field.
             EXPECT_EQ(s["habits"]["h-a"]["h"], json({{"*", at(-60'000)}}));
         }},
        {"a newer edit", {create("h-a")}, op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(0)}}),
         "applied", [](const json& s) { EXPECT_EQ(s["habits"]["h-a"]["name"], "Tea"); }},
        {"an older edit", {create("h-a", at(0))},
         op("habit.edit", {{"habitId", "h-a"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(-1)}}), "noop",
         [](const json& s) { EXPECT_EQ(s["habits"]["h-a"]["name"], "h-a"); }},
        {"an archive", {create("h-a"), create("h-b")}, op("habit.archive", {{"habitId", "h-a"}, {"hlc", at(0)}}), "applied",
         [](const json& s) {
             EXPECT_EQ(s["habitIds"], json({"h-b"}));
             EXPECT_FALSE(s["habits"].contains("h-a"));
         }},
        {"a restore", {create("h-a"), op("habit.archive", {{"habitId", "h-a"}, {"hlc", at(0)}})},
         op("habit.restore", {{"habitId", "h-a"}, {"hlc", at(1)}}), "applied",
         [](const json& s) { EXPECT_EQ(s["habitIds"], json({"h-a"})); }},
        {"a newer untick", {create("h-a"), tick("h-a", -1, true, at(-5))}, tick("h-a", -1, false, at(0)), "applied",
         [](const json& s) { EXPECT_TRUE(done_days(s, "h-a").empty()); }},
        {"an older untick", {create("h-a"), tick("h-a", -1, true, at(5))}, tick("h-a", -1, false, at(0)), "noop",
         [](const json& s) {
             EXPECT_EQ(done_days(s, "h-a"), std::vector<int>{today_index - 1});
             // The stored stamp has to be the tick's at(5), not the losing untick's at(0). Were it
             // overwritten, a later write stamped between the two could win wrongly.
             const auto stamps = decode_stamps(s["progress"]["h"]["h-a"]["t"].get<std::string>()).value();
             ASSERT_EQ(stamps.size(), 1u);
             EXPECT_EQ(format_hlc(stamps[0].hlc), at(5));
         }},
        {"a focus session", {},
         op("focus.add", {{"sessionId", "f-1"}, {"day", day(0)}, {"minutes", 25}, {"startedAt", now - 1'500'000}}), "applied",
         [](const json& s) {
             const auto days = decode_rolling({s["progress"]["days"]["from"], s["progress"]["days"]["focusMin"],
                                               s["progress"]["days"]["focusN"], s["progress"]["days"]["detoxMin"],
                                               s["progress"]["days"]["detoxTries"]})
                                   .value();
             // The rolling series has today at index rolling_back, and the session was added for
             // day(0).
             EXPECT_EQ(days.focus_min[rolling_back], 25);
             EXPECT_EQ(days.focus_n[rolling_back], 1);
             EXPECT_EQ(s["sections"]["totals"]["focusMinutes"], 25);
             EXPECT_EQ(s["sections"]["totals"]["months"]["2024-05"], json({0, 1, 25, 1, 0, 0}));
         }},
        {"detox days", {}, op("detox.day", {{"days", {{day(-1), {{"lockedMinutes", 90}, {"attempts", 2}}}}}}), "applied",
         [](const json& s) {
             EXPECT_EQ(s["sections"]["totals"]["lockedMinutes"], 90);
             EXPECT_EQ(s["sections"]["totals"]["quietDays"], 1);
             // The detox day is yesterday, 2024-04-30, so its 90 minutes and 2 attempts count
             // towards April although today is in May.
             EXPECT_EQ(s["sections"]["totals"]["months"]["2024-04"], json({0, 0, 0, 0, 90, 2}));
         }},
        {"a streak", {}, op("streak.set", {{"current", 3}, {"best", 5}, {"lastActiveDay", day(0)}}), "applied",
         [](const json& s) { EXPECT_EQ(s["sections"]["streak"], json({{"current", 3}, {"best", 5}, {"lastActiveDay", day(0)}})); }},
        {"an older coat", {op("profile.set", {{"fields", {{"catColor", "black"}}}, {"hlc", at(0)}})},
         op("profile.set", {{"fields", {{"catColor", "ginger"}}}, {"hlc", at(-1)}}), "noop",
         [](const json& s) { EXPECT_EQ(s["sections"]["profile"]["catColor"], "black"); }},
        {"a newer coat", {op("profile.set", {{"fields", {{"catColor", "black"}}}, {"hlc", at(0)}})},
         op("profile.set", {{"fields", {{"catColor", "ginger"}}}, {"hlc", at(1)}}), "applied",
         [](const json& s) {
             EXPECT_EQ(s["sections"]["profile"]["catColor"], "ginger");
             EXPECT_EQ(s["sections"]["profile"]["h"]["catColor"], at(1));
         }},
        {"a backfill", {create("h-a")}, op("progress.backfill", {{"habits", {{"h-a", backfill_bits}}}}), "applied",
         [](const json& s) {
             EXPECT_EQ(done_days(s, "h-a"), std::vector<int>{today_index - 20});
             EXPECT_EQ(s["sections"]["totals"]["byHabit"]["h-a"], 1);
         }},
        {"a resolution", {create("h-a"), create("h-b")},
         op("habits.resolve", {{"conflictId", conflict_id({"h-a", "h-b"})},
                               {"keep", {"h-b", "h-c"}},
                               {"create", {{{"habitId", "h-c"}, {"fields", fields("h-c")}, {"hlc", at(0)}, {"progress", backfill_bits}}}}}),
         "applied",
         [](const json& s) {
             // h-a and h-b were active and the operation keeps h-b and h-c, so h-a leaves the
             // list. h-c doesn't exist until this same operation creates it, along with its
             // earlier progress.
             EXPECT_EQ(s["habitIds"], json({"h-b", "h-c"}));
             EXPECT_EQ(done_days(s, "h-c"), std::vector<int>{today_index - 20});
         }},
    };
    Rig rig;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so each gets a user of its own: u-1, u-2 and so on. What
        // one case leaves behind can't show in the state of the next.
        const std::string user = "u-" + std::to_string(++n);
        add_user(*rig.storage, user);
        if (!c.before.empty())
            rig.push(user, c.before);
        const SyncAnswer answer = rig.push(user, {c.op});
        ASSERT_EQ(answer.results.size(), 1u);
        EXPECT_EQ(answer.results[0]["status"], c.status) << answer.results.dump();
        const json state = rig.state(user);
        EXPECT_EQ(state["protocol"], 3);
        EXPECT_EQ(state["full"], true);
        EXPECT_EQ(state["seq"], answer.seq);
        EXPECT_EQ(state["serverToday"], day(0));
        EXPECT_EQ(state["createdDay"], "2024-04-28");
        c.check(state);
    }
}

TEST(SyncStore, the_seq_moves_once_per_batch_that_changes_something) {
    Rig rig;
    add_user(*rig.storage, "u");
    EXPECT_EQ(rig.state("u")["seq"], 0);
    EXPECT_EQ(rig.state("u")["hlc"], nullptr);
    const auto first = rig.push("u", {create("h-a"), create("h-b"), tick("h-a", 0, true, at(0))});
    EXPECT_EQ(first.seq, 1);
    EXPECT_TRUE(first.changed);
    // create and tick make new opIds, so these aren't answered from stored results. They change
    // nothing on their merits: h-a exists already, and a tick at(-10) is older than the one at(0).
    const auto unchanged = rig.push("u", {create("h-a"), tick("h-a", 0, true, at(-10))});
    EXPECT_EQ(unchanged.seq, 1);
    EXPECT_FALSE(unchanged.changed);
    const auto second = rig.push("u", {tick("h-b", 0, true, at(1))});
    EXPECT_EQ(second.seq, 2);
    // The service's clock runs on past every value it has seen.
    EXPECT_GT(second.hlc, first.hlc);
    EXPECT_TRUE(second.hlc.ends_with(":~~~~~~"));
    // at(1) is a millisecond ahead of the clock in today, so the service's stamp has to follow the
    // stamps it has seen, not just its own clock.
    EXPECT_GT(second.hlc, at(1));
}

TEST(SyncStore, a_resent_operation_is_answered_from_its_result_and_changes_no_row) {
    Rig rig;
    add_user(*rig.storage, "u");
    // Kept in a variable so that it can be sent again with the same opId. By then a tick at(20) is
    // newer than this at(10), so only a stored result can still say applied.
    const json untick = tick("h-a", 0, false, at(10));
    const auto first = rig.push("u", {create("h-a"), untick});
    EXPECT_EQ(first.results[1]["status"], "applied");
    rig.push("u", {tick("h-a", 0, true, at(20))});
    const auto ticks = rig.raw("sync_ticks");
    const auto again = rig.push("u", {untick});
    EXPECT_EQ(again.results[0], first.results[1]);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(rig.raw("sync_ticks"), ticks);

    // Results are remembered for the latest 1,000 operations only.
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<json> ops;
        for (int i = 0; i < 100; ++i)
            ops.push_back(op("streak.set", {{"current", 1}, {"best", 1}, {"lastActiveDay", day(0)}}));
        rig.push("u", ops);
    }
    EXPECT_EQ(rig.db.row_count("sync_ops"), 1000);
    const auto forgotten = rig.push("u", {untick});
    // Answered afresh: older than the tick since, it changes nothing now.
    EXPECT_EQ(forgotten.results[0]["status"], "noop");
}

TEST(SyncStore, a_delta_holds_what_changed_after_its_seq) {
    Rig rig;
    add_user(*rig.storage, "u");
    // Forty days before 2024-05-01 is 2024-03-22, so h-a's tick counts in March and h-b's in May.
    // That separates the month the later untick touches from the one it leaves alone.
    rig.push("u", {create("h-a"), create("h-b"), tick("h-a", -40, true, at(0)), tick("h-b", 0, true, at(0))});
    const int64_t seen = rig.state("u")["seq"];
    // Nothing has changed since seen. The call succeeds with an empty optional, which is different
    // from failing.
    EXPECT_FALSE(rig.store.delta("u", seen, today_index).value());

    rig.push("u", {tick("h-a", -40, false, at(5)), op("profile.set", {{"fields", {{"catColor", "black"}}}, {"hlc", at(5)}})});
    const auto delta = rig.store.delta("u", seen, today_index).value();
    ASSERT_TRUE(delta);
    EXPECT_EQ((*delta)["fromSeq"], seen);
    EXPECT_EQ((*delta)["seq"], seen + 1);
    EXPECT_EQ((*delta)["habitIds"], json({"h-a", "h-b"}));
    EXPECT_EQ((*delta)["serverToday"], day(0));
    EXPECT_EQ((*delta)["habits"], json::object()); // no habit record changed
    EXPECT_EQ((*delta)["progress"]["h"].size(), 1u);
    EXPECT_TRUE((*delta)["progress"]["h"].contains("h-a"));
    EXPECT_FALSE((*delta)["progress"].contains("days"));
    EXPECT_EQ((*delta)["sections"]["profile"]["catColor"], "black");
    EXPECT_FALSE((*delta)["sections"].contains("streak"));
    // Only the month the untick touched, now at zero, so the device drops it.
    EXPECT_EQ((*delta)["sections"]["totals"]["months"], json({{"2024-03", {0, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ((*delta)["sections"]["totals"]["habitsKept"], 1);

    // A state since a seq is the same change, with whole totals.
    const json since = rig.state("u", seen);
    EXPECT_EQ(since["full"], false);
    EXPECT_EQ(since["progress"]["h"], (*delta)["progress"]["h"]);
    // Whole totals leave out March, now at zero, and hold May with h-b's tick, which the delta
    // didn't mention.
    EXPECT_EQ(since["sections"]["totals"]["months"], json({{"2024-05", {1, 0, 0, 1, 0, 0}}}));
    // A device ahead of the service starts again from everything.
    EXPECT_EQ(rig.state("u", seen + 5)["full"], true);
}

TEST(SyncStore, two_stores_on_one_database_pushing_at_once_lose_no_tick) {
    Rig rig;
    add_user(*rig.storage, "u");
    rig.push("u", {create("h-a")});
    auto other = rig.db.open();
    ASSERT_TRUE(other) << other.error();
    SyncStore second(**other);
    constexpr int batches = 20;
    // The threads take days 0 to 19 and 100 to 119 back from today, so no two ticks compete and
    // each must be applied. An ASSERT in here ends just this lambda, not the test.
    const auto pushing = [&](SyncStore& store, int first_day) {
        for (int b = 0; b < batches; ++b) {
            const json ops = json::array({tick("h-a", -(first_day + b), true, at(b))});
            const auto read = read_batch(ops, today);
            ASSERT_TRUE(read);
            const auto answer = store.apply("u", *read, today);
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->results[0]["status"], "applied");
        }
    };
    std::thread a([&] { pushing(rig.store, 0); });
    std::thread b([&] { pushing(second, 100); });
    a.join();
    b.join();
    const json state = rig.state("u");
    // One for the create and one for each of the 40 batches, 41 in all. Two batches that read the
    // same seq and both wrote the next one would leave it lower.
    EXPECT_EQ(state["seq"], 1 + 2 * batches);
    EXPECT_EQ(done_days(state, "h-a").size(), 2u * batches);
    EXPECT_EQ(rig.db.row_count("sync_ticks"), 2 * batches);
}

TEST(SyncStore, a_database_from_before_the_sync_keeps_its_accounts) {
    TestDatabase db;
    const auto all = db.migrations();
    const auto habit_sync = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.description == "habit sync"; });
    ASSERT_NE(habit_sync, all.end());
    {
        // Opens the database with just the migrations that come before the habit sync. The block
        // closes that storage before the next open brings the database up to date.
        auto before = db.open(all.first(static_cast<size_t>(habit_sync - all.begin())));
        ASSERT_TRUE(before) << before.error();
        add_user(**before, "u-old");
    }
    auto after = db.open();
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE((*after)->account("u-old").value());
    SyncStore store(**after);
    const auto read = read_batch(json::array({create("h-a")}), today);
    ASSERT_TRUE(read);
    const auto answer = store.apply("u-old", *read, today);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->seq, 1);
    // The sync's rows go with their account (SQLite checks foreign keys
    // only where a connection asks, as the service's own do).
    const std::string keys = db.postgres() ? "" : "PRAGMA foreign_keys = ON; ";
    // The statements name sessions and accounts but no sync table, so the sync's rows can go only
    // through their foreign keys.
    EXPECT_EQ(db.execute(keys + "DELETE FROM sessions WHERE user_id = 'u-old'; DELETE FROM accounts WHERE user_id = 'u-old'"), "");
    for (const char* table : {"sync_accounts", "sync_habits", "sync_ops"})
        EXPECT_EQ(db.row_count(table), 0) << table;
}

TEST(SyncStore, the_archive_pages_newest_first_and_deletes_only_archived_habits) {
    Rig rig;
    add_user(*rig.storage, "u");
    std::vector<json> ops;
    for (int i = 0; i < 5; ++i)
        ops.push_back(create("h-" + std::to_string(i)));
    ops.push_back(tick("h-1", -2, true, at(0)));
    rig.push("u", ops);
    // Four of the five habits are archived in separate batches, while h-4 stays active for the
    // refused delete below.
    for (int i = 0; i < 4; ++i)
        rig.push("u", {op("habit.archive", {{"habitId", "h-" + std::to_string(i)}, {"hlc", at(i)}})});
    // Archived at the same moment: the id breaks the tie, and no page repeats or skips one.
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    // Four habits in pages of three take two pages. The bound of three ends the loop even if next
    // never became null.
    for (int page = 0; page < 3; ++page) {
        const auto got = rig.store.archive_page("u", cursor, 3, today_index);
        ASSERT_TRUE(got) << got.error();
        for (const auto& item : (*got)["items"])
            seen.push_back(item["habitId"]);
        if ((*got)["next"].is_null())
            break;
        cursor = (*got)["next"].get<std::string>();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"h-3", "h-2", "h-1", "h-0"}));
    const auto first = rig.store.archive_page("u", std::nullopt, 20, today_index).value();
    const json& h1 = first["items"][2];
    EXPECT_EQ(h1["kept"], 1);
    EXPECT_EQ(h1["habit"]["name"], "h-1");
    EXPECT_EQ(h1["reason"], "user");
    // The moment is the service's clock, not the operation's stamp: h-1 was archived with at(1),
    // which would have ended in .001Z.
    EXPECT_EQ(h1["archivedAt"], "2024-05-01T12:00:00.000Z");
    // A cursor that no page handed out is an error, not a fresh start from the first page.
    EXPECT_FALSE(rig.store.archive_page("u", "bm90IGEgY3Vyc29y", 20, today_index));

    EXPECT_EQ(rig.store.delete_archived("u", "h-4").value(), DeleteOutcome::NotArchived);
    EXPECT_EQ(rig.store.delete_archived("u", "h-9").value(), DeleteOutcome::NotFound);
    EXPECT_EQ(rig.store.delete_archived("u", "h-1").value(), DeleteOutcome::Deleted);
    // The only tick in the table was h-1's, so deleting the habit has to take its progress along.
    EXPECT_EQ(rig.db.row_count("sync_ticks"), 0);
    EXPECT_EQ(rig.store.archive_page("u", std::nullopt, 20, today_index).value()["items"].size(), 3u);
}

} // namespace
