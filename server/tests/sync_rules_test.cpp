// The habit sync's rules on rows built by hand, without a database: what
// each operation does to the rows and answers (with clocks in both orders),
// resent operations, and the checks that refuse a batch whole.

#include "sync/rules.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace whiskly::server::sync;
using nlohmann::json;

namespace {

// A fixed time keeps the results independent of when the tests run. The day below has to name the
// same date, or the day offsets and the clocks drift apart.
constexpr int64_t now = 1'714'564'800'000; // 2024-05-01T12:00Z
const int today_index = day_index("2024-05-01").value();
const Today today{today_index, now};

// A device's clock value `offset` ms from now.
std::string at(int64_t offset, std::string node = "aaaaaa", int counter = 0) {
    // With node and counter left at their defaults, two values compare by offset alone: at(0)
    // beats at(-1000). Tests pass a node to settle ties or to mark a backfill.
    return format_hlc({now + offset, counter, std::move(node)});
}
// Gives the text form that operations carry, while rows are keyed by the index: day(-7) is
// "2024-04-24" and its row sits under today_index - 7.
std::string day(int offset) { return day_key(today_index + offset); }

// A complete set of fields that passes the checks. Only the name varies, so a refusal in the
// malformed cases comes from the name, and a test can tell whose fields a row ended up with.
json fields(const std::string& name = "Water") {
    return {{"createdAt", "2024-04-01T08:00:00.000Z"}, {"name", name}, {"icon", "water"}, {"color", "accent"},
            {"schedule", {{"type", "daily"}}}};
}

// The "*" entry is the clock of the record as a whole; a field without an entry of its own is
// judged against it.
HabitRow habit(const std::string& stamped, bool archived = false) {
    HabitRow row;
    row.fields = fields();
    row.hlcs = {{"*", stamped}};
    if (archived)
        row.archived_at = now - 1000;
    return row;
}

// Habits h-1 to h-n, stamped a minute ago, so an operation at at(0) is newer than any of them.
Rows active(int n) {
    Rows rows;
    for (int i = 1; i <= n; ++i)
        rows.habits["h-" + std::to_string(i)] = habit(at(-60'000));
    return rows;
}

// Builds an operation in the form that read_batch takes. The id can stay at its default where a
// test sends one operation.
json op(const std::string& type, json data, const std::string& id = "o_1") {
    return {{"opId", id}, {"type", type}, {"data", std::move(data)}};
}

// Takes operations the whole way, from JSON through the checks to the rows. The rows change in
// place, so a test can send a second batch to what the first one left; stored holds earlier
// answers by op id.
Outcome run(Rows& rows, const std::vector<json>& ops, const std::map<std::string, json>& stored = {},
            const Today& when = today) {
    auto read = read_batch(json(ops), when);
    // ASSERT macros need a function that returns void, so a refused batch is recorded as a failure
    // here and an empty outcome goes back to the caller.
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    Hlc clock{0, 0, std::string(server_node)};
    return read ? apply_batch(rows, *read, stored, when, clock) : Outcome{};
}

// One row of a table of cases. The starting rows are made by a function, so each case gets its own
// fresh set and can't see what another changed; check is optional and does nothing by default.
struct Case {
    const char* name;
    std::function<Rows()> rows;
    json op;
    json result; // what the operation answers, less its opId
    std::function<void(const Rows&)> check = [](const Rows&) {};
};

// Runs each case as a batch of one operation and compares the whole answer, so an unexpected extra
// key such as ignored fails too.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows = c.rows();
        const Outcome outcome = run(rows, {c.op});
        // An assertion returns from run_cases, so a refused batch also skips the cases after it;
        // without it, results[0] would read past the end.
        ASSERT_EQ(outcome.results.size(), 1u);
        json expected = c.result;
        expected["opId"] = c.op["opId"];
        EXPECT_EQ(outcome.results[0], expected);
        // Only an applied operation changes rows (and so the seq).
        EXPECT_EQ(outcome.changed, c.result["status"] == "applied");
        c.check(rows);
    }
}

const json applied = {{"status", "applied"}};
const json noop = {{"status", "noop"}};
// Refusals by the rules are ordinary answers to one operation, unlike malformed input, which
// read_batch turns away with the whole batch.
json rejected(const char* reason) { return {{"status", "rejected"}, {"reason", reason}}; }

TEST(SyncRules, habit_create) {
    // The limit is eight active habits: with seven the new one fits, with eight it doesn't.
    // Creating an id that exists is no edit, so h-1 keeps its name even though the operation's
    // clock is newer.
    run_cases({
        {"a new habit is stored with every field stamped", [] { return active(7); },
         op("habit.create", {{"habitId", "h-new"}, {"fields", fields("Read")}, {"hlc", at(0)}}), applied,
         [](const Rows& rows) {
             const HabitRow& row = rows.habits.at("h-new");
             EXPECT_TRUE(row.active());
             EXPECT_EQ(row.fields["name"], "Read");
             // One "*" stamp covers every field; separate entries appear only once a field is
             // edited.
             EXPECT_EQ(row.hlcs, json({{"*", at(0)}}));
         }},
        {"a habit the service has already", [] { return active(2); },
         op("habit.create", {{"habitId", "h-1"}, {"fields", fields("Other")}, {"hlc", at(0)}}), noop,
         [](const Rows& rows) { EXPECT_EQ(rows.habits.at("h-1").fields["name"], "Water"); }},
        {"an archived habit", [] {
             // With only one other active habit there is plenty of room, so the refusal can come
             // only from the habit being archived.
             Rows rows = active(1);
             rows.habits["h-old"] = habit(at(-5000), true);
             return rows;
         },
         op("habit.create", {{"habitId", "h-old"}, {"fields", fields()}, {"hlc", at(0)}}), rejected("archived"),
         [](const Rows& rows) { EXPECT_FALSE(rows.habits.at("h-old").active()); }},
        {"eight active already", [] { return active(8); },
         op("habit.create", {{"habitId", "h-9"}, {"fields", fields()}, {"hlc", at(0)}}), rejected("over_limit"),
         [](const Rows& rows) { EXPECT_FALSE(rows.habits.contains("h-9")); }},
    });
    // run_cases keeps the outcome to itself, so the limit is hit once more here to look at the
    // flag and at the conflict built from the rows.
    Rows rows = active(8);
    const auto outcome = run(rows, {op("habit.create", {{"habitId", "h-9"}, {"fields", fields()}, {"hlc", at(0)}})});
    EXPECT_TRUE(outcome.over_limit);
    // The 4 is simply passed in and has to come back as seq. The conflict lists the eight active
    // habits and carries the id that a later habits.resolve has to quote.
    const json conflict = conflict_of(rows, 4);
    EXPECT_EQ(conflict["conflictId"], conflict_id(rows.active_ids()));
    EXPECT_EQ(conflict["active"].size(), 8u);
    EXPECT_EQ(conflict["seq"], 4);
}

TEST(SyncRules, habit_edit_takes_each_field_only_when_its_clock_is_newer) {
    const auto edited = [] {
        Rows rows = active(1);
        // Edits at at(0) fall between the two clocks: newer than the record's, a minute ago, but
        // older than the colour's, ten seconds ahead. The name can therefore change while the
        // colour can't.
        rows.habits["h-1"].hlcs = {{"*", at(-60'000)}, {"color", at(10'000)}};
        return rows;
    };
    run_cases({
        {"newer than the record", edited,
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(0)}}), applied,
         [](const Rows& rows) {
             EXPECT_EQ(rows.habits.at("h-1").fields["name"], "Tea");
             // The winning field gets its own clock next to "*", so a later edit of the name is
             // measured against this change and not against the creation.
             EXPECT_EQ(rows.habits.at("h-1").hlcs["name"], at(0));
         }},
        {"older than the field's own change", edited,
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"color", "danger"}}}, {"hlc", at(0)}}),
         {{"status", "noop"}, {"ignored", {"color"}}},
         [](const Rows& rows) { EXPECT_EQ(rows.habits.at("h-1").fields["color"], "accent"); }},
        {"one field wins, the other loses", edited,
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"color", "danger"}, {"order", 3}}}, {"hlc", at(0)}}),
         {{"status", "applied"}, {"ignored", {"color"}}},
         [](const Rows& rows) {
             // The order wasn't in the row before, so it is judged by "*" and added. One winning
             // field is enough for "applied", and the answer still names the loser.
             EXPECT_EQ(rows.habits.at("h-1").fields["order"], 3);
             EXPECT_EQ(rows.habits.at("h-1").fields["color"], "accent");
         }},
        {"the same clock twice changes nothing", [] {
             Rows rows = active(1);
             // Equal clocks count as not newer. That keeps an edit sent again under another op id
             // from counting as a change.
             rows.habits["h-1"].hlcs["name"] = at(0);
             return rows;
         },
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(0)}}),
         {{"status", "noop"}, {"ignored", {"name"}}}},
        {"an archived habit", [] {
             Rows rows;
             // There is no check on this row's clock: the edit is newer than the record, yet being
             // archived decides first.
             rows.habits["h-1"] = habit(at(-5000), true);
             return rows;
         },
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(0)}}), rejected("not_active")},
        {"a habit the service never had", [] { return Rows{}; },
         op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"name", "Tea"}}}, {"hlc", at(0)}}), rejected("not_active")},
    });
}

TEST(SyncRules, habit_archive_and_restore) {
    Bitset bits{};
    set_bit(bits, 400); // from today - 407: today - 7
    // The snapshot carries what the service would need to keep a habit it has never seen: the
    // fields, and the done days as a bitset with the day it starts from.
    const json snapshot = {{"fields", fields("Gone")}, {"progress", {{"from", day(-407)}, {"b", encode_bitset(bits)}}}};
    run_cases({
        {"an active habit is archived", [] { return active(2); },
         op("habit.archive", {{"habitId", "h-1"}, {"hlc", at(0)}, {"reason", "user"}}), applied,
         [](const Rows& rows) {
             EXPECT_EQ(rows.habits.at("h-1").archived_at, now);
             EXPECT_EQ(rows.habits.at("h-1").archive_reason, "user");
         }},
        {"an unknown habit with its snapshot is kept archived, with its days", [] { return Rows{}; },
         op("habit.archive", {{"habitId", "h-x"}, {"hlc", at(0)}, {"snapshot", snapshot}}), applied,
         [](const Rows& rows) {
             // Bit 400 of a window starting 407 days ago is the day 7 days ago, so the bitset has
             // become an ordinary tick row under that index.
             EXPECT_FALSE(rows.habits.at("h-x").active());
             EXPECT_EQ(rows.habits.at("h-x").fields["name"], "Gone");
             EXPECT_TRUE(rows.ticks.at({"h-x", today_index - 7}).done);
         }},
        {"an unknown habit without a snapshot", [] { return Rows{}; },
         op("habit.archive", {{"habitId", "h-x"}, {"hlc", at(0)}}), noop,
         [](const Rows& rows) { EXPECT_TRUE(rows.habits.empty()); }},
        {"restoring an archived habit", [] {
             // Seven active plus the restored one make exactly eight, which is still allowed; the
             // next case starts with eight and is refused.
             Rows rows = active(7);
             rows.habits["h-old"] = habit(at(-5000), true);
             return rows;
         },
         op("habit.restore", {{"habitId", "h-old"}, {"hlc", at(0)}}), applied,
         [](const Rows& rows) { EXPECT_TRUE(rows.habits.at("h-old").active()); }},
        {"restoring with eight active", [] {
             Rows rows = active(8);
             rows.habits["h-old"] = habit(at(-5000), true);
             return rows;
         },
         op("habit.restore", {{"habitId", "h-old"}, {"hlc", at(0)}}), rejected("over_limit"),
         [](const Rows& rows) { EXPECT_FALSE(rows.habits.at("h-old").active()); }},
        {"restoring an active habit", [] { return active(1); }, op("habit.restore", {{"habitId", "h-1"}, {"hlc", at(0)}}),
         noop},
        {"restoring an unknown habit", [] { return Rows{}; }, op("habit.restore", {{"habitId", "h-1"}, {"hlc", at(0)}}),
         rejected("not_found")},
    });
}

TEST(SyncRules, habit_tick_last_writer_wins_per_habit_and_day) {
    // Makes rows where today already has a tick or an untick with the given clock. The inner
    // function copies its values, because it runs later, inside run_cases. The row holds 5 coins
    // in both cases.
    const auto ticked = [](std::string hlc, bool done) {
        return [hlc, done] {
            Rows rows = active(1);
            rows.ticks[{"h-1", today_index}] = {done, hlc, 5, false};
            return rows;
        };
    };
    // The coins are sent with unticks as well, so the cases can show that they don't count there.
    const auto tick = [](bool done, const std::string& hlc) {
        return op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", done}, {"hlc", hlc}, {"coins", 5}});
    };
    // The checks hold this key by reference, which works because run_cases calls them before the
    // test returns.
    const TickKey key{"h-1", today_index};
    run_cases({
        {"a first tick", [] { return active(1); }, tick(true, at(0)), applied,
         [&](const Rows& rows) {
             EXPECT_TRUE(rows.ticks.at(key).done);
             EXPECT_EQ(rows.ticks.at(key).coins, 5);
         }},
        {"an untick after the tick", ticked(at(-1000), true), tick(false, at(0)), applied,
         [&](const Rows& rows) {
             // An untick takes the coins back to 0, although both the row and the operation said
             // 5.
             EXPECT_FALSE(rows.ticks.at(key).done);
             EXPECT_EQ(rows.ticks.at(key).coins, 0);
         }},
        {"an untick older than the tick", ticked(at(1000), true), tick(false, at(0)), noop,
         [&](const Rows& rows) { EXPECT_TRUE(rows.ticks.at(key).done); }},
        {"a tick older than the untick", ticked(at(1000), false), tick(true, at(0)), noop,
         [&](const Rows& rows) { EXPECT_FALSE(rows.ticks.at(key).done); }},
        {"the same clock from another node: the larger node wins", ticked(at(0, "aaaaaa"), true), tick(false, at(0, "bbbbbb")),
         applied, [&](const Rows& rows) { EXPECT_FALSE(rows.ticks.at(key).done); }},
        // A tick from a device's old history gives way to a real one, even
        // one whose clock is older.
        {"a real untick beats a backfilled tick", ticked(at(3'600'000, "------"), true), tick(false, at(0)), applied,
         [&](const Rows& rows) { EXPECT_FALSE(rows.ticks.at(key).done); }},
        {"an old tick from a first join loses to a real untick", ticked(at(-3'600'000), false),
         tick(true, at(0, "------")), noop, [&](const Rows& rows) { EXPECT_FALSE(rows.ticks.at(key).done); }},
        {"an archived habit", [] {
             // The tick is newer than the record and there is no row for the day, so only the
             // archived state can refuse it.
             Rows rows;
             rows.habits["h-1"] = habit(at(-5000), true);
             return rows;
         },
         tick(true, at(0)), rejected("not_active")},
    });
}

TEST(SyncRules, focus_detox_streak_and_profile) {
    // The start lies 1,500,000 ms before now, which is the 25 minutes of the session. A session is
    // known by its id, so the same one sent again adds nothing.
    const auto focus = op("focus.add", {{"sessionId", "f-abc-1"}, {"day", day(0)}, {"minutes", 25}, {"startedAt", now - 1'500'000}});
    // All fields of one profile.set share a clock, but only some are decided by it, as the cases
    // below show.
    const auto profile = [](json fields, const std::string& hlc) { return op("profile.set", {{"fields", std::move(fields)}, {"hlc", hlc}}); };
    const auto with_profile = [] {
        Rows rows;
        // The body keeps its clocks under "h", here only for the coat. The meeting day, the year
        // card and the best streaks have none, since they merge by value.
        rows.sections["profile"].body = {{"catColor", "ginger"},
                                         {"metOn", "2024-03-01"},
                                         {"yearCardSeenFor", 2024},
                                         {"bestStreaks", {{"h-1", {{"day", 5}}}}},
                                         {"h", {{"catColor", at(0)}}}};
        return rows;
    };
    // A streak carries no clock. The last active day decides which one is later, and the best is
    // merged apart from it.
    const auto streak = [](int current, int best, const char* last) {
        return op("streak.set", {{"current", current}, {"best", best}, {"lastActiveDay", last}, {"freezes", 0}});
    };
    const auto with_streak = [] {
        Rows rows;
        // The base for the streak cases: 4 now, 9 at best, last active the day before today.
        rows.sections["streak"].body = {{"current", 4}, {"best", 9}, {"lastActiveDay", "2024-04-30"}};
        return rows;
    };
    run_cases({
        {"a focus session", [] { return Rows{}; }, focus, applied,
         [](const Rows& rows) { EXPECT_EQ(rows.focus.at("f-abc-1").minutes, 25); }},
        {"the same session again", [] {
             Rows rows;
             // The row is filled in by hand with the same id, day and minutes as the operation.
             rows.focus["f-abc-1"] = {today_index, 25, json(), std::nullopt, false};
             return rows;
         },
         focus, noop},
        {"detox days keep the larger values", [] {
             Rows rows;
             // The stored 30 minutes and 4 attempts meet 20 and 6. Each number is merged by
             // itself, so the result, 30 and 6, matches neither side as a whole.
             rows.days[today_index] = {0, 0, 30, 4, false};
             return rows;
         },
         op("detox.day", {{"days", {{day(0), {{"lockedMinutes", 20}, {"attempts", 6}}}}}}), applied,
         [](const Rows& rows) {
             EXPECT_EQ(rows.days.at(today_index).detox_min, 30);
             EXPECT_EQ(rows.days.at(today_index).detox_tries, 6);
         }},
        {"a later streak wins, keeping the best", with_streak, streak(1, 1, "2024-05-01"), applied,
         [](const Rows& rows) {
             EXPECT_EQ(rows.sections.at("streak").body["current"], 1);
             // The later streak's own best is 1, so the stored 9 stays: taking the newer body as
             // it is would lose it.
             EXPECT_EQ(rows.sections.at("streak").body["best"], 9);
             EXPECT_EQ(rows.sections.at("streak").body["lastActiveDay"], "2024-05-01");
         }},
        {"an older streak changes nothing", with_streak, streak(7, 7, "2024-04-20"), noop},
        {"an older streak raises only the best", with_streak, streak(7, 12, "2024-04-20"), applied,
         [](const Rows& rows) {
             // Only the best moves, from 9 to 12. The day sent is older than the stored one, so
             // the current streak of 7 is left out.
             EXPECT_EQ(rows.sections.at("streak").body["current"], 4);
             EXPECT_EQ(rows.sections.at("streak").body["best"], 12);
             EXPECT_EQ(rows.sections.at("streak").body["lastActiveDay"], "2024-04-30");
         }},
        {"the streak the service has", with_streak, streak(4, 9, "2024-04-30"), noop},
        {"a newer coat wins", with_profile, profile({{"catColor", "black"}}, at(1)), applied,
         [](const Rows& rows) {
             EXPECT_EQ(rows.sections.at("profile").body["catColor"], "black");
             // The new clock has to be stored with the coat; with the old one left in place, a
             // change between at(0) and at(1) could still win afterwards.
             EXPECT_EQ(rows.sections.at("profile").body["h"]["catColor"], at(1));
         }},
        {"an older coat loses", with_profile, profile({{"catColor", "black"}}, at(-1)),
         {{"status", "noop"}, {"ignored", {"catColor"}}},
         [](const Rows& rows) { EXPECT_EQ(rows.sections.at("profile").body["catColor"], "ginger"); }},
        {"metOn only moves earlier, yearCardSeenFor only later", with_profile,
         profile({{"metOn", "2024-04-01"}, {"yearCardSeenFor", 2025}}, at(-1)),
         {{"status", "applied"}, {"ignored", {"metOn"}}},
         [](const Rows& rows) {
             // Sent with a clock older than the coat's, yet that doesn't matter here. April is
             // later than the stored March and is ignored, while 2025 is above 2024 and is taken.
             EXPECT_EQ(rows.sections.at("profile").body["metOn"], "2024-03-01");
             EXPECT_EQ(rows.sections.at("profile").body["yearCardSeenFor"], 2025);
         }},
        {"best streaks by maximum", with_profile,
         profile({{"bestStreaks", {{"h-1", {{"day", 3}, {"week", 2}}}, {"h-2", {{"day", 8}}}}}}, at(-1)), applied,
         [](const Rows& rows) {
             // The maximum is taken for each habit and each unit: day keeps 5 against 3, week 2 is
             // new, and h-2 is added whole. Replacing the object would have lowered h-1.
             EXPECT_EQ(rows.sections.at("profile").body["bestStreaks"],
                       json({{"h-1", {{"day", 5}, {"week", 2}}}, {"h-2", {{"day", 8}}}}));
         }},
    });
}

TEST(SyncRules, a_backfill_fills_only_days_without_a_row) {
    Bitset bits{};
    const int from = today_index - window_back;
    // Three days with different fates: 30 and 16 days ago have no row, and 20 days ago has a real
    // untick. The bit is the distance from the window's start, so 30 days ago is bit window_back -
    // 30.
    for (int offset : {-30, -20, -16})
        set_bit(bits, today_index + offset - from);
    // Both habits send the same bits, so the archived one differs from h-1 only in its state.
    const json backfill = op("progress.backfill", {{"habits", {{"h-1", {{"from", day_key(from)}, {"b", encode_bitset(bits)}}},
                                                               {"h-gone", {{"from", day_key(from)}, {"b", encode_bitset(bits)}}}}},
                                                   {"days", {{day(-30), {{"focusMin", 40}, {"focusN", 2}}}}}});
    Rows rows = active(1);
    rows.habits["h-gone"] = habit(at(0), true);
    rows.ticks[{"h-1", today_index - 20}] = {false, at(-86'400'000), 0, false}; // a real untick
    // The day starts with floors of 10 minutes and 3 sessions; the backfill offers 40 and 2, one
    // above and one below.
    rows.days[today_index - 30] = {10, 3, 0, 0, false};
    const Outcome outcome = run(rows, {backfill});
    // Days that are skipped don't spoil the answer: something was filled, so the operation counts
    // as applied.
    EXPECT_EQ(outcome.results[0]["status"], "applied");
    const TickRow& filled = rows.ticks.at({"h-1", today_index - 30});
    EXPECT_TRUE(filled.done);
    // A filled day is stamped with its own noon and the node of dashes, which marks it as history.
    // The tick test shows that any real tick or untick in its cases then wins over it, whatever
    // the time.
    EXPECT_EQ(filled.hlc, format_hlc({noon_ms(today_index - 30), 0, "------"}));
    // The untick stays, because a day with any row, done or not, is left alone.
    EXPECT_FALSE(rows.ticks.at({"h-1", today_index - 20}).done);
    EXPECT_TRUE(rows.ticks.at({"h-1", today_index - 16}).done);
    // Archived habits get nothing.
    EXPECT_FALSE(rows.ticks.contains({"h-gone", today_index - 30}));
    // Focus floors only rise.
    EXPECT_EQ(rows.days.at(today_index - 30).focus_min_floor, 40);
    // The larger of 3 and 2 stays, while the minutes above rise from 10 to 40.
    EXPECT_EQ(rows.days.at(today_index - 30).focus_n_floor, 3);

    // Again: every day has a row now.
    const Outcome again = run(rows, {op("progress.backfill", backfill["data"], "o_2")});
    // The floors are no higher than those stored, 40 and 3, so nothing rises either. Sending the
    // same history under a new op id is harmless for that reason.
    EXPECT_EQ(again.results[0]["status"], "noop");
    EXPECT_FALSE(again.changed);
}

TEST(SyncRules, a_resolution_is_all_or_nothing) {
    Bitset bits{};
    set_bit(bits, window_back - 3); // today - 3
    // A habit that exists only on the device, named after its id and done three days ago.
    const auto local = [&](const char* id) {
        return json{{"habitId", id}, {"fields", fields(id)}, {"hlc", at(0)}, {"progress", {{"from", day(-window_back)}, {"b", encode_bitset(bits)}}}};
    };
    // Made from a fresh set of seven, the same as the rows most cases start with, so the id
    // matches there.
    const std::string current = conflict_id(active(7).active_ids());
    // Offers h-a to be created and h-b to go straight to the archive; the cases vary only the list
    // to keep and the conflict id.
    const auto resolve = [&](json keep, std::string conflict) {
        return op("habits.resolve", {{"conflictId", std::move(conflict)},
                                     {"keep", std::move(keep)},
                                     {"create", {local("h-a")}},
                                     {"archiveLocal", {local("h-b")}},
                                     {"hlc", at(0)}});
    };
    // The accepted cases start with seven active habits. Keeping all of them and h-a gives exactly
    // the eight allowed.
    run_cases({
        {"7 + 2 resolved to 8", [] { return active(7); },
         resolve({"h-1", "h-2", "h-3", "h-4", "h-5", "h-6", "h-7", "h-a"}, current),
         {{"status", "applied"}, {"data", {{"active", {"h-1", "h-2", "h-3", "h-4", "h-5", "h-6", "h-7", "h-a"}}}}},
         [](const Rows& rows) {
             EXPECT_TRUE(rows.habits.at("h-a").active());
             EXPECT_TRUE(rows.ticks.at({"h-a", today_index - 3}).done);
             EXPECT_FALSE(rows.habits.at("h-b").active());
             // A local habit that isn't kept is still stored with its done days, so its history
             // isn't lost with the choice.
             EXPECT_TRUE(rows.ticks.at({"h-b", today_index - 3}).done);
         }},
        {"keeping fewer archives the rest", [] { return active(7); }, resolve({"h-a", "h-3"}, current),
         {{"status", "applied"}, {"data", {{"active", {"h-3", "h-a"}}}}},
         [](const Rows& rows) {
             // Leaving an active habit out of keep archives it, and the reason tells this apart
             // from one archived by the user. The answer lists h-3 before h-a although keep had
             // them the other way round.
             EXPECT_FALSE(rows.habits.at("h-1").active());
             EXPECT_EQ(rows.habits.at("h-1").archive_reason, "resolve");
         }},
        {"a set that changed meanwhile", [] { return active(6); }, resolve({"h-1", "h-a"}, current), rejected("stale"),
         [](const Rows& rows) { EXPECT_FALSE(rows.habits.contains("h-a")); }},
        {"nine kept", [] { return active(7); }, resolve({"h-1", "h-2", "h-3", "h-4", "h-5", "h-6", "h-7", "h-a", "h-b"}, current),
         rejected("invalid"),
         [](const Rows& rows) {
             // A refused list leaves the seven as they were and creates nothing. Archiving or
             // creating before the whole list is checked would break this.
             EXPECT_EQ(rows.active_count(), 7);
             EXPECT_FALSE(rows.habits.contains("h-a"));
         }},
        {"an id from neither list", [] { return active(7); }, resolve({"h-1", "h-zzz"}, current), rejected("invalid")},
        {"an id twice", [] { return active(7); }, resolve({"h-1", "h-1", "h-a"}, current), rejected("invalid")},
        {"none kept", [] { return active(7); }, resolve(json::array(), current), rejected("invalid")},
    });
}

TEST(SyncRules, a_resent_operation_answers_as_before_and_changes_nothing) {
    Rows rows = active(1);
    const json tick = op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", true}, {"hlc", at(0)}}, "o_t");
    // The answer as stored after an earlier batch, handed in under the operation's id.
    const json earlier = {{"opId", "o_t"}, {"status", "applied"}};
    const Outcome outcome = run(rows, {tick}, {{"o_t", earlier}});
    EXPECT_EQ(outcome.results, json::array({earlier}));
    EXPECT_FALSE(outcome.changed);
    // Only answers that were worked out now are new; the repeated one is in the results but has no
    // need to be stored again.
    EXPECT_TRUE(outcome.new_results.empty());
    // The rows were built without the earlier tick, so its absence proves that the operation
    // wasn't run a second time.
    EXPECT_FALSE(rows.ticks.contains({"h-1", today_index}));

    // The same op id twice in one batch: the second answers the first's result.
    const json untick = op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", false}, {"hlc", at(5)}}, "o_t");
    // No stored answers this time, so the first operation does run. The untick has a newer clock
    // and would win if it ran, but it shares the op id; so today stays done, with one new answer
    // for two results.
    const Outcome twice = run(rows, {tick, untick});
    EXPECT_EQ(twice.results[0], twice.results[1]);
    EXPECT_EQ(twice.new_results.size(), 1u);
    EXPECT_TRUE(rows.ticks.at({"h-1", today_index}).done);
}

TEST(SyncRules, clocks_ahead_of_the_service_are_believed_a_minute_ahead) {
    Rows rows = active(1);
    const json tick = op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", true}, {"hlc", at(3 * 86'400'000)}});
    run(rows, {tick});
    // The device's clock is three days fast, but the stored one is cut to 60,000 ms past the
    // service's time.
    EXPECT_EQ(rows.ticks.at({"h-1", today_index}).hlc, at(60'000));
    // So an untick made on another device two minutes later wins over it,
    // where the fast clock would have won for three days.
    const Today later{today_index, now + 120'000};
    // The service's time is now 120,000 ms on, so this clock is not ahead and is kept. It beats
    // the stored 60,000.
    run(rows, {op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", false}, {"hlc", at(120'000, "bbbbbb")}}, "o_2")},
        {}, later);
    EXPECT_FALSE(rows.ticks.at({"h-1", today_index}).done);
}

TEST(SyncRules, a_malformed_operation_refuses_the_batch_and_names_itself) {
    // Goes in front of every bad operation, so a refusal shows that one valid operation doesn't
    // save the batch.
    const json good = op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", true}, {"hlc", at(0)}}, "o_good");
    // Hides the Case above within this test, since these cases never reach the rows.
    struct Case {
        const char* name;
        json op;
        const char* op_id; // named in the refusal
    };
    const std::string long_name(25, 'x');
    // An operation without a usable id is named by an empty string, and the others by o_b. Several
    // values sit just past a limit: 1441 minutes is one more than a day's 24 * 60, and 721 is one
    // more than twelve hours.
    const Case cases[] = {
        {"no op id", {{"type", "habit.tick"}, {"data", json::object()}}, ""},
        {"an op id that isn't one", {{"opId", "o 1"}, {"type", "habit.tick"}}, ""},
        {"an unknown type", op("habit.burn", json::object(), "o_b"), "o_b"},
        {"data that isn't an object", op("habit.tick", json::array(), "o_b"), "o_b"},
        {"a name too long", op("habit.create", {{"habitId", "h-1"}, {"fields", fields(long_name)}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"an empty name", op("habit.create", {{"habitId", "h-1"}, {"fields", fields("")}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a blank name", op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"name", "   "}}}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a day too old", op("habit.tick", {{"habitId", "h-1"}, {"day", day(-416)}, {"done", true}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a day too far ahead", op("habit.tick", {{"habitId", "h-1"}, {"day", day(2)}, {"done", true}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a day that isn't one", op("habit.tick", {{"habitId", "h-1"}, {"day", "2024-02-30"}, {"done", true}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a bad clock", op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", true}, {"hlc", "yesterday"}}, "o_b"), "o_b"},
        {"done that isn't a boolean", op("habit.tick", {{"habitId", "h-1"}, {"day", day(0)}, {"done", 1}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a habit id that isn't one", op("habit.tick", {{"habitId", "'; DROP TABLE sync_ticks; --"}, {"day", day(0)}, {"done", true}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"zero minutes", op("focus.add", {{"sessionId", "f-1"}, {"day", day(0)}, {"minutes", 0}, {"startedAt", now}}, "o_b"), "o_b"},
        {"721 minutes", op("focus.add", {{"sessionId", "f-1"}, {"day", day(0)}, {"minutes", 721}, {"startedAt", now}}, "o_b"), "o_b"},
        {"minutes as text", op("focus.add", {{"sessionId", "f-1"}, {"day", day(0)}, {"minutes", "25"}, {"startedAt", now}}, "o_b"), "o_b"},
        {"a bitset of the wrong size", op("progress.backfill", {{"habits", {{"h-1", {{"from", day(-407)}, {"b", "AAAA"}}}}}}, "o_b"), "o_b"},
        {"a bitset that isn't base64url", op("progress.backfill", {{"habits", {{"h-1", {{"from", day(-407)}, {"b", std::string(70, '+')}}}}}}, "o_b"), "o_b"},
        {"17 detox days", [&] {
             // Seventeen different days, today and the sixteen before it, with small numbers in
             // each; the case is about how many days one operation may hold.
             json days = json::object();
             for (int i = 0; i < 17; ++i)
                 days[day(-i)] = {{"lockedMinutes", 1}, {"attempts", 1}};
             return op("detox.day", {{"days", days}}, "o_b");
         }(), "o_b"},
        {"more locked minutes than a day has", op("detox.day", {{"days", {{day(0), {{"lockedMinutes", 1441}}}}}}, "o_b"), "o_b"},
        {"a cat name of 13 characters", op("profile.set", {{"fields", {{"catName", "Abcdefghijklm"}}}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a schedule of no kind", op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"schedule", {{"type", "hourly"}}}}}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"a weekday 7", op("habit.edit", {{"habitId", "h-1"}, {"fields", {{"schedule", {{"type", "weekdays"}, {"days", {1, 7}}}}}}, {"hlc", at(0)}}, "o_b"), "o_b"},
        {"keep that isn't a list", op("habits.resolve", {{"conflictId", "c_x"}, {"keep", "h-1"}}, "o_b"), "o_b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_batch(json::array({good, c.op}), today);
        // Has to stop the test when a batch is accepted, as there is no error to read then.
        ASSERT_FALSE(read);
        // The good operation comes first, so this also shows that the error names the one at fault
        // and not simply the start of the batch.
        EXPECT_EQ(read.error().op_id, c.op_id);
        EXPECT_FALSE(read.error().message.empty());
    }
    EXPECT_FALSE(read_batch(json::array(), today));
    // An empty batch is refused, and so is one of 101. The shared op id isn't the cause: the test
    // of resent operations sends one id twice and is accepted.
    EXPECT_FALSE(read_batch(json(std::vector<json>(101, good)), today));
    // Unknown keys are ignored, and a normalised schedule is kept.
    const auto fine = read_batch(json::array({op("habit.edit", {{"habitId", "h-1"},
                                                                {"fields", {{"schedule", {{"type", "weekdays"}, {"days", {5, 1, 5}}}}, {"extra", 1}}},
                                                                {"hlc", at(0)},
                                                                {"future", true}})}),
                                 today);
    ASSERT_TRUE(fine);
    // The days 5, 1, 5 come out as 1, 5, sorted and without the repeat. The unknown "extra" is
    // dropped from the fields and so never reaches a row, and "future" beside them doesn't refuse
    // the batch.
    EXPECT_EQ(std::get<HabitEdit>((*fine)[0].data).fields,
              json({{"schedule", {{"type", "weekdays"}, {"days", {1, 5}}}}}));
}

} // namespace
