/*
 * Stores what a user's devices sync and answers what a device lacks. A batch of operations runs
 * under the user's lock: the rows it needs are loaded into memory, changed there by apply_batch,
 * and written back stamped with the account's next sequence number. Reads run in a snapshot and
 * compare those stamps with the number the device last saw, so a changed row must carry the new
 * number or deltas would pass it over. Archived habits are left out of the ordinary state and are
 * paged and deleted by calls of their own.
 */
#include "storage/sync_store.hpp"

#include "storage/json_column.hpp"
#include "sync/encodings.hpp"
#include "support/time_text.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace whiskly::server::storage {

using db::Params;
using nlohmann::json;
using namespace whiskly::server::sync;

namespace {

struct AccountRow {
    int64_t seq = 0;
    std::string hlc;
    std::string created_day;
    int64_t results_kept = 0;
    bool exists = false;
};

// Only reads: a user who never synced gets sequence 0, the zero clock and the day the account was
// created. The row itself is first inserted at the end of apply.
AccountRow read_account(Transaction& t) {
    AccountRow a;
    const auto rows = t.query("SELECT seq, hlc, created_day, results_kept FROM sync_accounts WHERE user_id = ?",
                              Params().add(t.user_id()));
    if (!rows.empty()) {
        a.seq = rows.integer(0, 0);
        a.hlc = rows.text(0, 1);
        a.created_day = rows.text(0, 2);
        a.results_kept = rows.integer(0, 3);
        a.exists = true;
        return a;
    }
    // This day becomes permanent with the first batch, because the upsert in apply leaves
    // created_day out of its update.
    const auto account = t.query("SELECT created_at FROM accounts WHERE user_id = ?", Params().add(t.user_id()));
    a.created_day = day_key(day_of_ms(account.empty() ? 0 : account.integer(0, 0)));
    a.hlc = std::string(hlc_zero);
    return a;
}

// Rows written by one statement at most, well below either database's cap
// on parameters.
constexpr size_t rows_per_statement = 100;

// Inserts `count` rows, many to a statement: a batch of 25 rows is then one
// round trip rather than 25. `bind(i, params)` adds row i's values, in the
// order of `row`'s placeholders.
template <class Bind>
void insert_rows(Transaction& t, size_t count, std::string_view head, std::string_view row, std::string_view tail,
                 Bind&& bind) {
    // With 250 rows this sends statements of 100, 100 and 50. With none the loop doesn't run, so
    // no statement with an empty VALUES list is sent.
    for (size_t first = 0; first < count; first += rows_per_statement) {
        const size_t last = std::min(count, first + rows_per_statement);
        Params params;
        std::string sql(head);
        for (size_t i = first; i < last; ++i) {
            if (i != first)
                sql += ", ";
            sql += row;
            // Called once for each row, in ascending order; apply relies on that to number its
            // results with a running counter. It must add exactly as many values as `row` has
            // placeholders, or the later rows' values would shift.
            bind(i, params);
        }
        // The conflict clause belongs to the whole statement, so it follows the last row of each
        // chunk rather than each row.
        sql += tail;
        t.query(sql, params);
    }
}

// Placeholders for an IN list: 3 gives "?, ?, ?". Zero gives an empty text, and PostgreSQL refuses
// "IN ()", so callers check for an empty list before they build the query.
std::string marks(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out;
}

// read_habit reads these columns by position, so their order here and the numbers there must
// change together.
constexpr std::string_view habit_columns = "habit_id, fields, hlcs, archived_at, archive_reason, changed_seq";

// Column 0, the id, is left to the caller, which uses it as the map key. The fields and their
// per-field stamps are kept as JSON text and parsed here.
HabitRow read_habit(const db::Rows& rows, int r) {
    HabitRow h;
    h.fields = parse(rows.text(r, 1));
    h.hlcs = parse(rows.text(r, 2));
    h.archived_at = rows.optional_integer(r, 3);
    h.archive_reason = rows.text(r, 4);
    return h;
}

// Loads what `ops` work on into rows.
Rows load_rows(Transaction& t, const Needs& needs, std::map<std::string, json>& stored) {
    Rows rows;
    const std::string& user = t.user_id();
    // The active habits are all loaded, even those the batch doesn't name, so that apply_batch and
    // later conflict_of work on the whole active set.
    const auto active = t.query("SELECT " + std::string(habit_columns) +
                                    " FROM sync_habits WHERE user_id = ? AND archived_at IS NULL",
                                Params().add(user));
    for (int r = 0; r < active.size(); ++r)
        rows.habits.emplace(active.text(r, 0), read_habit(active, r));
    // What is left to look up is archived or unknown, so this second query doesn't filter on
    // archived_at. An id without a row stays absent from the map, which is how an unknown habit
    // shows.
    std::vector<std::string> named;
    for (const auto& id : needs.habits)
        if (!rows.habits.contains(id))
            named.push_back(id);
    if (!named.empty()) {
        Params params;
        params.add(user);
        for (const auto& id : named)
            params.add(id);
        const auto found = t.query("SELECT " + std::string(habit_columns) + " FROM sync_habits WHERE user_id = ? AND habit_id IN (" +
                                       marks(named.size()) + ")",
                                   params);
        for (int r = 0; r < found.size(); ++r)
            rows.habits.emplace(found.text(r, 0), read_habit(found, r));
    }
    // One query per habit, with both ends of the range included. A day without a row stays absent
    // from rows.ticks, which differs from a row whose done is 0.
    for (const auto& [habit, range] : needs.tick_ranges) {
        const auto ticks = t.query(
            "SELECT day, done, hlc, coins FROM sync_ticks WHERE user_id = ? AND habit_id = ? AND day >= ? AND day <= ?",
            Params().add(user).add(habit).add(range.first).add(range.second));
        // The closing false is the changed flag. Rows come in unchanged, and write_rows skips
        // those that nothing has altered since.
        for (int r = 0; r < ticks.size(); ++r)
            rows.ticks[{habit, static_cast<int>(ticks.integer(r, 0))}] =
                TickRow{ticks.integer(r, 1) != 0, ticks.text(r, 2), ticks.integer(r, 3), false};
    }
    if (!needs.focus.empty()) {
        Params params;
        params.add(user);
        for (const auto& id : needs.focus)
            params.add(id);
        const auto focus = t.query("SELECT session_id, day, minutes, started_at, habit_id FROM sync_focus WHERE user_id = ? "
                                   "AND session_id IN (" + marks(needs.focus.size()) + ")",
                                   params);
        for (int r = 0; r < focus.size(); ++r)
            rows.focus[focus.text(r, 0)] = FocusRow{static_cast<int>(focus.integer(r, 1)), focus.integer(r, 2),
                                                     parse(focus.text(r, 3), json()), focus.optional_text(r, 4), false};
    }
    if (!needs.days.empty()) {
        Params params;
        params.add(user);
        for (int day : needs.days)
            params.add(day);
        const auto days = t.query("SELECT day, focus_min_floor, focus_n_floor, detox_min, detox_tries FROM sync_days "
                                  "WHERE user_id = ? AND day IN (" + marks(needs.days.size()) + ")",
                                  params);
        for (int r = 0; r < days.size(); ++r)
            rows.days[static_cast<int>(days.integer(r, 0))] =
                DayRow{days.integer(r, 1), days.integer(r, 2), days.integer(r, 3), days.integer(r, 4), false};
    }
    // Sections are loaded whatever the batch needs, unlike ticks, focus sessions and days.
    const auto sections = t.query("SELECT name, body FROM sync_sections WHERE user_id = ?", Params().add(user));
    for (int r = 0; r < sections.size(); ++r)
        rows.sections[sections.text(r, 0)] = SectionRow{parse(sections.text(r, 1)), false};
    // An operation found here was answered in an earlier batch. Its result goes into `stored`,
    // apart from the rows, so that apply_batch can recognise an operation sent twice.
    if (!needs.op_ids.empty()) {
        Params params;
        params.add(user);
        for (const auto& id : needs.op_ids)
            params.add(id);
        const auto results = t.query("SELECT op_id, result FROM sync_ops WHERE user_id = ? AND op_id IN (" +
                                         marks(needs.op_ids.size()) + ")",
                                     params);
        for (int r = 0; r < results.size(); ++r)
            stored[results.text(r, 0)] = parse(results.text(r, 1));
    }
    return rows;
}

// Writes the rows marked as changed, all with the same `seq`, so that one batch is one step to a
// device. It must share a transaction with the update of sync_accounts: otherwise a reader could
// meet rows stamped beyond the account's own number.
void write_rows(Transaction& t, const Rows& rows, int64_t seq) {
    const std::string& user = t.user_id();
    for (const auto& [id, h] : rows.habits) {
        if (!h.changed)
            continue;
        const std::string fields = dump(h.fields), hlcs = dump(h.hlcs);
        // The reason is stored only beside an archive time. A habit that is active again therefore
        // gets null for both, and an old reason doesn't linger.
        t.query("INSERT INTO sync_habits (user_id, habit_id, fields, hlcs, archived_at, archive_reason, changed_seq) "
                "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, habit_id) DO UPDATE SET fields = excluded.fields, "
                "hlcs = excluded.hlcs, archived_at = excluded.archived_at, archive_reason = excluded.archive_reason, "
                "changed_seq = excluded.changed_seq",
                Params()
                    .add(user)
                    .add(id)
                    .add(fields)
                    .add(hlcs)
                    .add(h.archived_at)
                    .add(h.archived_at ? std::optional(h.archive_reason) : std::nullopt)
                    .add(seq));
    }
    // Ticks go in many to a statement: a batch of 25 ticks is then one
    // round trip rather than 25.
    std::vector<std::pair<const TickKey*, const TickRow*>> ticks;
    // Gathered first because insert_rows needs a count and access by index. The pointers stay
    // valid since `rows` is const and outlives the insert.
    for (const auto& [key, tick] : rows.ticks)
        if (tick.changed)
            ticks.emplace_back(&key, &tick);
    insert_rows(t, ticks.size(), "INSERT INTO sync_ticks (user_id, habit_id, day, done, hlc, coins, changed_seq) VALUES ",
                "(?, ?, ?, ?, ?, ?, ?)",
                " ON CONFLICT (user_id, habit_id, day) DO UPDATE SET done = excluded.done, hlc = excluded.hlc, "
                "coins = excluded.coins, changed_seq = excluded.changed_seq",
                [&](size_t i, Params& params) {
                    // A tick taken back is stored with done 0 rather than deleted: the row's new
                    // changed_seq is what makes read_state send that habit's progress again.
                    const auto& [key, tick] = ticks[i];
                    params.add(user).add(key->first).add(key->second).add(tick->done ? 1 : 0).add(tick->hlc).add(tick->coins).add(seq);
                });
    for (const auto& [id, focus] : rows.focus) {
        if (!focus.changed)
            continue;
        const std::string started = dump(focus.started_at);
        // A session is written once. A second insert under the same id leaves the first minutes
        // and stamp as they are, so the session isn't counted twice and doesn't look new to
        // devices.
        t.query("INSERT INTO sync_focus (user_id, session_id, day, minutes, started_at, habit_id, changed_seq) "
                "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, session_id) DO NOTHING",
                Params().add(user).add(id).add(focus.day).add(focus.minutes).add(started).add(focus.habit_id).add(seq));
    }
    for (const auto& [day, row] : rows.days) {
        if (!row.changed)
            continue;
        // The figures replace the stored ones and aren't added to them, so the row in memory must
        // already hold the day's full values. The user's lock keeps a second batch from
        // overwriting them with values computed from an older row.
        t.query("INSERT INTO sync_days (user_id, day, focus_min_floor, focus_n_floor, detox_min, detox_tries, changed_seq) "
                "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, day) DO UPDATE SET "
                "focus_min_floor = excluded.focus_min_floor, focus_n_floor = excluded.focus_n_floor, "
                "detox_min = excluded.detox_min, detox_tries = excluded.detox_tries, changed_seq = excluded.changed_seq",
                Params()
                    .add(user)
                    .add(day)
                    .add(row.focus_min_floor)
                    .add(row.focus_n_floor)
                    .add(row.detox_min)
                    .add(row.detox_tries)
                    .add(seq));
    }
    for (const auto& [name, section] : rows.sections) {
        if (!section.changed)
            continue;
        const std::string body = dump(section.body);
        // The body is replaced as a whole, so a key missing from the section in memory is gone
        // from the stored one too.
        t.query("INSERT INTO sync_sections (user_id, name, body, changed_seq) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (user_id, name) DO UPDATE SET body = excluded.body, changed_seq = excluded.changed_seq",
                Params().add(user).add(name).add(body).add(seq));
    }
}

// Per day: what the rows add up to.
struct DayFigures {
    int64_t kept = 0;
    int64_t focus_min = 0, focus_n = 0; // sessions kept by the service
    int64_t floor_min = 0, floor_n = 0; // what a device counted before
    int64_t detox_min = 0, detox_tries = 0;
    // The larger of the two, not their sum, since both may cover the same sessions. With 30
    // minutes kept and a floor of 50 the day has 50; once 70 are kept it has 70.
    int64_t minutes() const { return std::max(focus_min, floor_min); }
    int64_t sessions() const { return std::max(focus_n, floor_n); }
    // Locked minutes alone don't make a day active; totals counts such a day as quiet instead.
    bool active() const { return kept > 0 || minutes() > 0; }
};

// Merges three queries by day. A day appears when any of them returns it, and figures the others
// lack stay zero; a day that has nothing but ticks taken back doesn't appear. The range includes
// both its ends.
std::map<int, DayFigures> day_figures(Transaction& t, std::optional<std::pair<int, int>> range = std::nullopt) {
    const std::string& user = t.user_id();
    std::string where = "user_id = ?";
    if (range)
        where += " AND day >= ? AND day <= ?";
    // Builds the parameters afresh for each of the three queries, in the order of the placeholders
    // in `where`, which they share.
    const auto params = [&] {
        Params p;
        p.add(user);
        if (range)
            p.add(range->first).add(range->second);
        return p;
    };
    std::map<int, DayFigures> days;
    const auto kept = t.query("SELECT day, COUNT(*) FROM sync_ticks WHERE " + where + " AND done = 1 GROUP BY day", params());
    for (int r = 0; r < kept.size(); ++r)
        days[static_cast<int>(kept.integer(r, 0))].kept = kept.integer(r, 1);
    const auto focus = t.query("SELECT day, SUM(minutes), COUNT(*) FROM sync_focus WHERE " + where + " GROUP BY day", params());
    for (int r = 0; r < focus.size(); ++r) {
        auto& d = days[static_cast<int>(focus.integer(r, 0))];
        d.focus_min = focus.integer(r, 1);
        d.focus_n = focus.integer(r, 2);
    }
    const auto rows = t.query("SELECT day, focus_min_floor, focus_n_floor, detox_min, detox_tries FROM sync_days WHERE " + where,
                              params());
    for (int r = 0; r < rows.size(); ++r) {
        auto& d = days[static_cast<int>(rows.integer(r, 0))];
        d.floor_min = rows.integer(r, 1);
        d.floor_n = rows.integer(r, 2);
        d.detox_min = rows.integer(r, 3);
        d.detox_tries = rows.integer(r, 4);
    }
    return days;
}

// The "totals" section: lifetime figures, and per month six numbers
// [habit-days kept, focus sessions, focus minutes, active days, locked
// minutes, unlock attempts]. With `months`, only those months (a month
// whose rows are gone comes as zeros, which the device removes).
json totals(Transaction& t, const std::optional<std::set<std::string>>& months) {
    const auto days = day_figures(t);
    json by_habit = json::object();
    int64_t kept = 0;
    // Counts ticks without looking at sync_habits, so archived habits still count towards the
    // lifetime figures until delete_archived removes their ticks.
    const auto per_habit = t.query("SELECT habit_id, COUNT(*) FROM sync_ticks WHERE user_id = ? AND done = 1 GROUP BY habit_id",
                                   Params().add(t.user_id()));
    for (int r = 0; r < per_habit.size(); ++r) {
        by_habit[per_habit.text(r, 0)] = per_habit.integer(r, 1);
        kept += per_habit.integer(r, 1);
    }
    int64_t sessions = 0, minutes = 0, active = 0, quiet = 0, locked = 0;
    std::map<std::string, std::array<int64_t, 6>> by_month;
    if (months)
        for (const auto& m : *months)
            by_month[m] = {};
    for (const auto& [day, d] : days) {
        sessions += d.sessions();
        minutes += d.minutes();
        active += d.active() ? 1 : 0;
        quiet += d.detox_min > 0 ? 1 : 0;
        locked += d.detox_min;
        const std::string month = month_of(day);
        // The lifetime sums above are already taken, so `months` narrows only the monthly table. A
        // delta that touches one month still carries complete lifetime figures.
        if (months && !months->contains(month))
            continue;
        auto& m = by_month[month];
        m[0] += d.kept;
        m[1] += d.sessions();
        m[2] += d.minutes();
        m[3] += d.active() ? 1 : 0;
        m[4] += d.detox_min;
        m[5] += d.detox_tries;
    }
    json month_map = json::object();
    for (const auto& [month, figures] : by_month)
        month_map[month] = figures;
    return {{"habitsKept", kept},     {"byHabit", std::move(by_habit)}, {"focusSessions", sessions},
            {"focusMinutes", minutes}, {"activeDays", active},          {"quietDays", quiet},
            {"lockedMinutes", locked}, {"months", std::move(month_map)}};
}

// The months holding a day whose row is newer than `since` in any of the three tables. Two changed
// days of the same month give one entry. For a delta these are the only months worth sending.
std::set<std::string> touched_months(Transaction& t, int64_t since) {
    std::set<std::string> months;
    for (const char* table : {"sync_ticks", "sync_focus", "sync_days"}) {
        // A table name can't be a bound parameter, so it is joined into the text; it comes from
        // the fixed list above.
        const auto rows = t.query("SELECT DISTINCT day FROM " + std::string(table) + " WHERE user_id = ? AND changed_seq > ?",
                                  Params().add(t.user_id()).add(since));
        for (int r = 0; r < rows.size(); ++r)
            months.insert(month_of(static_cast<int>(rows.integer(r, 0))));
    }
    return months;
}

// Active habits by their order (missing last), then creation, then id.
std::vector<std::string> ordered(const std::map<std::string, json>& records) {
    std::vector<std::string> ids;
    for (const auto& [id, _] : records)
        ids.push_back(id);
    // A missing order, or one that isn't an integer, counts as 99: habits with orders 2, none and
    // 0 come out as 0, 2, none.
    const auto order = [&](const std::string& id) {
        const json& r = records.at(id);
        return r.contains("order") && r["order"].is_number_integer() ? r["order"].get<int64_t>() : int64_t{99};
    };
    const auto created = [&](const std::string& id) { return records.at(id).value("createdAt", std::string()); };
    // The id settles what order and creation time leave equal, so devices are given the same
    // sequence on every read.
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
        if (order(a) != order(b))
            return order(a) < order(b);
        if (created(a) != created(b))
            return created(a) < created(b);
        return a < b;
    });
    return ids;
}

// A progress entry: the habit's done days as a bitset from `from`, and the
// stamps of its done ticks.
json entry_of(const std::vector<std::pair<int, std::string>>& done, int from) {
    Bitset bits{};
    std::vector<Stamp> stamps;
    for (const auto& [day, hlc] : done) {
        // Bit 0 is `from`, so the day five days later sets bit 5. Callers must pass only days from
        // `from` up to, but not including, `from` plus bitset_days; their queries see to that.
        set_bit(bits, day - from);
        // A stamp that doesn't parse is left out, while the day keeps its bit.
        if (auto parsed = parse_hlc(hlc))
            stamps.push_back({day, *parsed});
    }
    return {{"b", encode_bitset(bits)}, {"t", encode_stamps(std::move(stamps))}};
}

// The best streak remembered for a habit, in its own unit (days, or weeks
// for a weekly habit), or 0.
int64_t best_of(const json& best_streaks, const std::string& id) {
    // Also covers a missing profile, whose best streaks arrive as null.
    if (!best_streaks.is_object() || !best_streaks.contains(id) || !best_streaks[id].is_object())
        return 0;
    const json& entry = best_streaks[id];
    // Days are tried before weeks, so an entry with both gives the days; a value that isn't an
    // integer is passed over.
    for (const char* unit : {"day", "week"})
        if (entry.contains(unit) && entry[unit].is_number_integer())
            return entry[unit].get<int64_t>();
    return 0;
}

// Reads archive_page's columns by position: id, fields, archive time, reason. The time is never
// null there, because that query takes only archived habits.
json archived_item(const db::Rows& rows, int r, const json& best_streaks, int64_t kept, const json& progress) {
    const std::string id = rows.text(r, 0);
    const json fields = parse(rows.text(r, 1));
    json habit = json::object();
    // A field the habit lacks is sent as null, so the keys are the same for each item. The reason
    // further down is instead left out when there is none.
    for (const char* name : {"name", "icon", "color", "schedule", "createdAt", "order", "fromGroup", "leftGroupId",
                             "durationDays", "startDay"})
        habit[name] = fields.contains(name) ? fields[name] : json();
    json item = {{"habitId", id},
                 {"archivedAt", iso_time(rows.integer(r, 2))},
                 {"habit", std::move(habit)},
                 {"kept", kept},
                 {"bestStreak", best_of(best_streaks, id)},
                 {"progress", progress},
                 {"fromGroup", fields.contains("fromGroup") ? fields["fromGroup"] : json()}};
    if (!rows.null(r, 3))
        item["reason"] = rows.text(r, 3);
    return item;
}

} // namespace

// The conflict key appears only when the batch ended over the limit; otherwise the reply doesn't
// mention it.
json SyncAnswer::reply() const {
    json body = {{"seq", seq}, {"hlc", hlc}, {"results", results}};
    if (!conflict.is_null())
        body["conflict"] = conflict;
    return body;
}

// Loads, applies and writes one batch under the user's lock. transact may run the body again after
// a conflict, so what it changes is created inside it and each run starts from freshly read rows.
Result<SyncAnswer> SyncStore::apply(std::string_view user_id, const std::vector<Op>& ops, const Today& today) {
    return storage_.transact(user_id, [&](Transaction& t) -> Result<SyncAnswer> {
        AccountRow account = read_account(t);
        std::map<std::string, json> stored;
        Rows rows = load_rows(t, needs_of(ops), stored);
        // A stored clock that doesn't parse falls back to a default one rather than failing the
        // batch. The node is then set to the service's own, whichever node the stored text named.
        Hlc clock = parse_hlc(account.hlc).value_or(Hlc{});
        clock.node = std::string(server_node);
        Outcome outcome = apply_batch(rows, ops, stored, today, clock);
        // Taken after the batch has been applied. The same value is answered and stored in
        // sync_accounts, so the next batch starts from the clock the device was told.
        const Hlc reply_hlc = hlc_now(clock, today.now);
        SyncAnswer answer;
        // One step per batch, however many rows it changed: at 41, three changed rows are all
        // stamped 42. A batch that changes nothing stays at 41, and deltas go on finding nothing
        // new.
        answer.seq = account.seq + (outcome.changed ? 1 : 0);
        answer.hlc = format_hlc(reply_hlc);
        answer.changed = outcome.changed;
        if (outcome.changed)
            write_rows(t, rows, answer.seq);
        // Numbers results over the account's lifetime; it isn't how many are still stored. With 7
        // recorded before, three new ones get n 8, 9 and 10, and 10 is saved for the next batch.
        int64_t kept = account.results_kept;
        std::vector<std::string> texts;
        for (const auto& [_, result] : outcome.new_results)
            texts.push_back(dump(result));
        insert_rows(t, texts.size(), "INSERT INTO sync_ops (user_id, op_id, result, n) VALUES ", "(?, ?, ?, ?)",
                    " ON CONFLICT (user_id, op_id) DO NOTHING", [&](size_t i, Params& params) {
                        params.add(t.user_id()).add(outcome.new_results[i].first).add(texts[i]).add(++kept);
                    });
        // Drops the oldest results. If 100 were remembered and the count reached 103, n up to 3
        // would go and 4 to 103 stay. An operation resent after that is no longer found among the
        // stored results.
        if (kept - account.results_kept > 0 && kept > remembered_results)
            t.query("DELETE FROM sync_ops WHERE user_id = ? AND n <= ?",
                    Params().add(t.user_id()).add(kept - remembered_results));
        // Written even when no row changed, because the clock has moved on and the numbers given
        // to results must not be used again.
        t.query("INSERT INTO sync_accounts (user_id, seq, hlc, created_day, results_kept) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT (user_id) DO UPDATE SET seq = excluded.seq, hlc = excluded.hlc, "
                "results_kept = excluded.results_kept",
                Params().add(t.user_id()).add(answer.seq).add(answer.hlc).add(account.created_day).add(kept));
        answer.results = std::move(outcome.results);
        // Built from the rows in memory as the batch left them, together with the sequence number
        // just given.
        if (outcome.over_limit)
            answer.conflict = conflict_of(rows, answer.seq);
        return answer;
    });
}

// Full sends everything, Since and Delta only what is stamped later than `since`. The list of
// habit ids is complete in each case: a habit archived in the meantime isn't among the changed
// ones, so its absence from that list is what tells the device.
Result<json> SyncStore::read_state(std::string_view user_id, StateScope scope, int64_t since, int today) {
    // Answers null for a delta with nothing newer than `since`.
    // As of one moment, so what is read is one batch's result and never
    // half of the next; without a lock, so batches go on meanwhile.
    return storage_.snapshot(user_id, [&](Transaction& t) -> Result<json> {
        const AccountRow account = read_account(t);
        // With the account at 41, a `since` of 41 or more answers null and 40 goes on. The number
        // comes from the same snapshot as the rows below, so the two agree.
        if (scope == StateScope::Delta && account.seq <= since)
            return json(); // nothing new
        // A device ahead of the service (its data came back from an older
        // backup of the service, say) starts again from everything.
        if (scope == StateScope::Since && (since < 0 || since > account.seq))
            scope = StateScope::Full;
        const bool partial = scope != StateScope::Full;
        // With `since` at 40, a row stamped 40 is already known and one stamped 41 is sent. A full
        // read takes them all.
        const auto newer = [&](int64_t changed) { return !partial || changed > since; };
        const std::string& user = t.user_id();
        // Two windows are in use: the progress bits start at `from`, the figures per day at
        // `rolling_from`.
        const int from = today - window_back;
        const int rolling_from = today - rolling_back;

        std::map<std::string, json> records;
        std::set<std::string> changed_habits;
        // Active habits are all read even for a delta, because the ordered id list needs them;
        // only the changed ones are sent as records.
        const auto habits = t.query("SELECT habit_id, fields, hlcs, changed_seq FROM sync_habits WHERE user_id = ? "
                                    "AND archived_at IS NULL",
                                    Params().add(user));
        for (int r = 0; r < habits.size(); ++r) {
            json record = parse(habits.text(r, 1));
            // The stamps of the fields travel inside the record, under "h".
            record["h"] = parse(habits.text(r, 2));
            records[habits.text(r, 0)] = std::move(record);
            if (newer(habits.integer(r, 3)))
                changed_habits.insert(habits.text(r, 0));
        }
        const auto ids = ordered(records);
        json habit_map = json::object();
        for (const auto& id : changed_habits)
            habit_map[id] = records[id];

        std::map<std::string, std::vector<std::pair<int, std::string>>> done;
        // A changed habit sends its progress too, even when its ticks are old. One brought back
        // from the archive would otherwise reach the device without its days.
        std::set<std::string> changed_progress = changed_habits;
        const auto ticks = t.query("SELECT habit_id, day, done, hlc, changed_seq FROM sync_ticks WHERE user_id = ? "
                                   "AND day >= ? AND day < ?",
                                   Params().add(user).add(from).add(from + bitset_days));
        for (int r = 0; r < ticks.size(); ++r) {
            const std::string habit = ticks.text(r, 0);
            // Only active habits are in `records`, so the ticks of archived ones are passed over.
            if (!records.contains(habit))
                continue;
            // Done days are gathered whether new or not, since an entry carries the habit's whole
            // bitset. A tick taken back adds no day but still marks the habit as changed just
            // below.
            if (ticks.integer(r, 2) != 0)
                done[habit].emplace_back(static_cast<int>(ticks.integer(r, 1)), ticks.text(r, 3));
            if (newer(ticks.integer(r, 4)))
                changed_progress.insert(habit);
        }
        json entries = json::object();
        // A habit without done days gets an empty list here and so an empty bitset, which is how a
        // device learns that the last tick was taken back.
        for (const auto& id : changed_progress)
            entries[id] = entry_of(done[id], from);
        json progress = {{"from", day_key(from)}, {"h", std::move(entries)}};

        // The rolling days, when any of their rows is new to the device.
        bool days_changed = !partial;
        // A change to a day outside the rolling window doesn't resend these figures; for a delta
        // it shows only through the totals.
        if (partial) {
            for (const char* table : {"sync_focus", "sync_days"}) {
                const auto rows = t.query("SELECT COUNT(*) FROM " + std::string(table) +
                                              " WHERE user_id = ? AND day >= ? AND day < ? AND changed_seq > ?",
                                          Params().add(user).add(rolling_from).add(rolling_from + rolling_len).add(since));
                days_changed |= !rows.empty() && rows.integer(0, 0) > 0;
            }
        }
        if (days_changed) {
            RollingDays rolling;
            rolling.from = rolling_from;
            // day_figures includes the last day, hence the minus one: a window of 30 days from day
            // 100 ends at 129. That also keeps the index below within the window's length.
            for (const auto& [day, d] : day_figures(t, std::pair{rolling_from, rolling_from + rolling_len - 1})) {
                const auto i = static_cast<size_t>(day - rolling_from);
                rolling.focus_min[i] = d.minutes();
                rolling.focus_n[i] = d.sessions();
                rolling.detox_min[i] = d.detox_min;
                rolling.detox_tries[i] = d.detox_tries;
            }
            const RollingWire wire = encode_rolling(rolling);
            // The latest sessions by stamp, not limited to the window. Sessions of one batch share
            // a stamp, so the id decides between them and the choice is the same on each read.
            const auto seen = t.query("SELECT session_id FROM sync_focus WHERE user_id = ? "
                                      "ORDER BY changed_seq DESC, session_id DESC LIMIT " +
                                          std::to_string(focus_seen_slots),
                                      Params().add(user));
            std::vector<std::string> seen_ids;
            // The query returns the newest first; reading it backwards hands them to seen_ring
            // oldest first.
            for (int r = seen.size() - 1; r >= 0; --r)
                seen_ids.push_back(seen.text(r, 0));
            progress["days"] = {{"from", wire.from},           {"focusMin", wire.focus_min}, {"focusN", wire.focus_n},
                                {"detoxMin", wire.detox_min}, {"detoxTries", wire.detox_tries},
                                {"focusSeen", seen_ring(seen_ids, focus_seen_slots)}};
        }

        json sections = json::object();
        const auto stored = t.query("SELECT name, body, changed_seq FROM sync_sections WHERE user_id = ?", Params().add(user));
        for (int r = 0; r < stored.size(); ++r)
            if (newer(stored.integer(r, 2)))
                sections[stored.text(r, 0)] = parse(stored.text(r, 1));
        // Totals are computed from the rows at each read. Full and Since get every month that has
        // figures, while a delta gets only the months touched, or no totals when there are none.
        if (scope != StateScope::Delta) {
            sections["totals"] = totals(t, std::nullopt);
        } else if (auto months = touched_months(t, since); !months.empty()) {
            sections["totals"] = totals(t, months);
        }

        const json hlc = account.exists ? json(account.hlc) : json();
        if (scope == StateScope::Delta)
            return json{{"fromSeq", since},
                        {"seq", account.seq},
                        {"habitIds", ids},
                        {"habits", std::move(habit_map)},
                        {"progress", std::move(progress)},
                        {"sections", std::move(sections)},
                        {"hlc", hlc},
                        {"serverToday", day_key(today)}};
        // When a Since read fell back to everything, "full" is true here, so the device can tell
        // that it wasn't sent just the newer rows.
        return json{{"protocol", protocol},
                    {"seq", account.seq},
                    {"hlc", hlc},
                    {"full", !partial},
                    {"habitIds", ids},
                    {"habits", std::move(habit_map)},
                    {"progress", std::move(progress)},
                    {"sections", std::move(sections)},
                    {"serverToday", day_key(today)},
                    {"createdDay", account.created_day}};
    });
}

// Without `since` the scope is Full, and the 0 passed along is never compared with anything.
Result<json> SyncStore::state(std::string_view user_id, std::optional<int64_t> since, int today) {
    return read_state(user_id, since ? StateScope::Since : StateScope::Full, since.value_or(0), today);
}

// Turns the null that read_state gives for "nothing newer" into an empty optional, keeping it
// apart from a failure.
Result<std::optional<json>> SyncStore::delta(std::string_view user_id, int64_t since, int today) {
    auto delta = read_state(user_id, StateScope::Delta, since, today);
    if (!delta)
        return failure(delta.error());
    if (delta->is_null())
        return std::optional<json>();
    return std::optional<json>(std::move(*delta));
}

// Lists archived habits, the latest first. Pages continue from a position rather than an offset,
// so a habit archived between two requests doesn't shift the next page. `limit` must be at least
// 1, because the cursor is taken from the last row shown.
Result<json> SyncStore::archive_page(std::string_view user_id, const std::optional<std::string>& cursor, int limit,
                                     int today) {
    // A cursor is where the last page ended: the archive time and the id.
    std::optional<std::pair<int64_t, std::string>> after;
    if (cursor) {
        const auto text = decode_base64url(*cursor);
        // Text that didn't decode and text without a colon both end up as npos, so one check
        // refuses both.
        const auto colon = text ? text->find(':') : std::string::npos;
        int64_t at = 0;
        if (colon == std::string::npos)
            return failure("bad cursor");
        const auto number = text->substr(0, colon);
        // The number must fill the whole part before the colon: "12x" stops at the x and is
        // refused, and so is a number too large for 64 bits.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), at);
        if (error != std::errc() || end != number.data() + number.size() || !is_habit_id(text->substr(colon + 1)))
            return failure("bad cursor");
        after.emplace(at, text->substr(colon + 1));
    }
    return storage_.snapshot(user_id, [&](Transaction& t) -> Result<json> {
        const std::string& user = t.user_id();
        Params params;
        params.add(user);
        std::string where = "user_id = ? AND archived_at IS NOT NULL";
        // Follows the descending sort of the query below. After a page ending at time 500 with id
        // "m", the next begins with smaller ids at 500, then goes on to 499. The time is bound
        // twice, once for each comparison.
        if (after) {
            where += " AND (archived_at < ? OR (archived_at = ? AND habit_id < ?))";
            params.add(after->first).add(after->first).add(after->second);
        }
        // Asks for one row more than a page holds, only to learn whether another page follows:
        // with a limit of 20, a 21st row means there is one.
        const auto rows = t.query("SELECT habit_id, fields, archived_at, archive_reason FROM sync_habits WHERE " + where +
                                      " ORDER BY archived_at DESC, habit_id DESC LIMIT " + std::to_string(limit + 1),
                                  params);
        const auto profile = t.query("SELECT body FROM sync_sections WHERE user_id = ? AND name = 'profile'", Params().add(user));
        const json best = profile.empty() ? json() : parse(profile.text(0, 0)).value("bestStreaks", json());
        const int from = today - window_back;
        json items = json::array();
        const int shown = std::min(rows.size(), limit);
        for (int r = 0; r < shown; ++r) {
            const std::string id = rows.text(r, 0);
            // Counts the habit's done days over its whole life, while the query after it fetches
            // only those that fit the bitset.
            const auto kept = t.query("SELECT COUNT(*) FROM sync_ticks WHERE user_id = ? AND habit_id = ? AND done = 1",
                                      Params().add(user).add(id));
            const auto ticks = t.query("SELECT day, hlc FROM sync_ticks WHERE user_id = ? AND habit_id = ? AND done = 1 "
                                       "AND day >= ? AND day < ?",
                                       Params().add(user).add(id).add(from).add(from + bitset_days));
            std::vector<std::pair<int, std::string>> done;
            for (int d = 0; d < ticks.size(); ++d)
                done.emplace_back(static_cast<int>(ticks.integer(d, 0)), ticks.text(d, 1));
            // Only the bits are kept from the entry; the stamps of the ticks aren't sent for
            // archived habits.
            json progress = {{"from", day_key(from)}, {"b", entry_of(done, from)["b"]}};
            items.push_back(archived_item(rows, r, best, kept.empty() ? 0 : kept.integer(0, 0), progress));
        }
        json next;
        // The cursor names the last row shown, not the extra one, so that the extra row opens the
        // next page. On the last page `next` stays null.
        if (rows.size() > limit)
            next = encode_base64url(std::to_string(rows.integer(shown - 1, 2)) + ":" + rows.text(shown - 1, 0));
        return json{{"items", std::move(items)}, {"next", next}};
    });
}

// The check and the deletes share the user's lock, so no batch can bring the habit back between
// them. An active habit is refused and must be archived first.
Result<DeleteOutcome> SyncStore::delete_archived(std::string_view user_id, std::string_view habit_id) {
    return storage_.transact(user_id, [&](Transaction& t) -> Result<DeleteOutcome> {
        const auto rows = t.query("SELECT archived_at FROM sync_habits WHERE user_id = ? AND habit_id = ?",
                                  Params().add(t.user_id()).add(habit_id));
        if (rows.empty())
            return DeleteOutcome::NotFound;
        if (rows.null(0, 0))
            return DeleteOutcome::NotArchived;
        // Ticks left behind would still count in the lifetime totals, which don't look at
        // sync_habits.
        t.query("DELETE FROM sync_ticks WHERE user_id = ? AND habit_id = ?", Params().add(t.user_id()).add(habit_id));
        t.query("DELETE FROM sync_habits WHERE user_id = ? AND habit_id = ?", Params().add(t.user_id()).add(habit_id));
        return DeleteOutcome::Deleted;
    });
}

} // namespace whiskly::server::storage
