/*
 * Turns the JSON operations a device sends into typed values and applies them to rows held in
 * memory. read_batch checks a batch through read_op and read_data and gives up at the first bad
 * operation. needs_of then names the rows the batch refers to, which have to be in Rows before
 * apply_batch runs, because a row that isn't there is treated as one that doesn't exist.
 * apply_batch sends the operations in order through one Applier, whose methods share the rows, the
 * clock and the outcome, flag what they change and return one JSON answer per operation.
 */
#include "sync/rules.hpp"

#include "api/fields.hpp"
#include "realtime/ops.hpp"

#include <algorithm>

namespace whiskly::server::sync {

using nlohmann::json;
using api::is_blank;
using api::member;

namespace {

// Reading --------------------------------------------------------------------

// Thrown inside the readers of one operation and caught at its edge, so a
// reader reads as a straight run of checks.
struct Bad {
    std::string message;
};

// Ends the reading of the current operation. Because it is [[noreturn]], readers can use a value
// straight after its check without an else. It may only be reached from under read_op, which holds
// the catch.
[[noreturn]] void bad(std::string message) { throw Bad{std::move(message)}; }

// The returned reference points into `object`, which must outlive its use.
const json& object_at(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value || !value->is_object())
        bad("\"" + std::string(key) + "\" must be an object.");
    return *value;
}

// Turns the error that text_field returns into a throw, so its message reaches BadOp unchanged.
std::string text_at(const json& object, std::string_view key, size_t min, size_t max) {
    auto value = api::text_field(object, key, min, max);
    if (!value)
        bad(value.error());
    return *value;
}

// Empty text passes, as all_of holds for no characters; callers that need an id check the length
// themselves.
bool id_characters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

int64_t integer_at(const json& value, std::string_view key, int64_t min, int64_t max) {
    if (!value.is_number_integer() && !value.is_number_unsigned())
        bad("\"" + std::string(key) + "\" must be a whole number.");
    // Compared as unsigned first, since a number above the range of int64_t would turn negative in
    // the conversion below. This expects `max` not to be negative, as is so for the callers here.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max))
        bad("\"" + std::string(key) + "\" must be from " + std::to_string(min) + " to " + std::to_string(max) + ".");
    const auto number = value.get<int64_t>();
    if (number < min || number > max)
        bad("\"" + std::string(key) + "\" must be from " + std::to_string(min) + " to " + std::to_string(max) + ".");
    return number;
}

int64_t integer_field(const json& object, std::string_view key, int64_t min, int64_t max) {
    const json* value = member(object, key);
    if (!value)
        bad("\"" + std::string(key) + "\" is missing.");
    return integer_at(*value, key, min, max);
}

std::string habit_id_at(const json& object, std::string_view key = "habitId") {
    const json* value = member(object, key);
    if (!value || !value->is_string() || !is_habit_id(value->get<std::string>()))
        bad("\"" + std::string(key) + "\" must be a habit id.");
    return value->get<std::string>();
}

// The wall is clamped once, while reading, so the stored text, the newer-wins comparisons and the
// account's clock all work with the same value. With today.now at 1,000,000, a wall of 5,000,000
// is taken as 1,060,000.
Hlc hlc_at(const json& object, const Today& today, std::string_view key = "hlc") {
    const json* value = member(object, key);
    const auto hlc = value && value->is_string() ? parse_hlc(value->get<std::string>()) : std::nullopt;
    if (!hlc)
        bad("\"" + std::string(key) + "\" must be a clock value.");
    // A device whose clock runs ahead is believed only a minute ahead.
    return clamp_wall(*hlc, today.now + server_max_drift_ms);
}

int day_in_window(const json& value, std::string_view key, const Today& today) {
    const auto day = value.is_string() ? day_index(value.get<std::string>()) : std::nullopt;
    if (!day)
        bad("\"" + std::string(key) + "\" must be a day (YYYY-MM-DD).");
    // Both ends are included. The window is measured from `today`, so the same text can be
    // accepted on one day and refused on a later one.
    if (*day < today.day - tick_back || *day > today.day + tick_ahead)
        bad("\"" + std::string(key) + "\" must be a day from " + day_key(today.day - tick_back) + " to " +
            day_key(today.day + tick_ahead) + ".");
    return *day;
}

int day_at(const json& object, std::string_view key, const Today& today) {
    const json* value = member(object, key);
    if (!value)
        bad("\"" + std::string(key) + "\" is missing.");
    return day_in_window(*value, key, today);
}

// Only the shape is checked: the start may be any existing date, even one outside the tick window.
// Applier::backfill leaves out the days that don't fit, one by one, instead of refusing the
// record.
Progress progress_at(const json& object, std::string_view key) {
    const json& progress = object_at(object, key);
    const json* from = member(progress, "from");
    const auto start = from && from->is_string() ? day_index(from->get<std::string>()) : std::nullopt;
    if (!start)
        bad("\"" + std::string(key) + ".from\" must be a day (YYYY-MM-DD).");
    const json* b = member(progress, "b");
    const auto bits = b && b->is_string() ? decode_bitset(b->get<std::string>()) : std::nullopt;
    if (!bits)
        bad("\"" + std::string(key) + ".b\" must be a bitset of 52 bytes in base64url.");
    return {*start, *bits};
}

// Normalises and checks one field of a habit record.
json habit_field(const std::string& name, const json& value) {
    // bad() throws, so this returns nothing in practice; the json return type only lets the
    // branches below write "return fail(...)".
    const auto fail = [&](const std::string& rule) -> json { bad("\"fields." + name + "\" " + rule); };
    // Null is kept as a value of its own, while an empty text is refused, so there is one way to
    // say that nothing is set.
    const auto nullable_text = [&](size_t max) -> json {
        if (value.is_null())
            return value;
        if (!value.is_string() || value.get<std::string>().empty() || api::character_count(value.get<std::string>()) > max)
            return fail("must be a text of 1 to " + std::to_string(max) + " characters, or null.");
        return value;
    };
    if (name == "name") {
        if (!value.is_string())
            return fail("must be a text.");
        const auto text = value.get<std::string>();
        const size_t count = api::character_count(text);
        if (count < 1 || count > 24 || is_blank(text))
            return fail("must have 1 to 24 characters.");
        return value;
    }
    if (name == "icon" || name == "color") {
        // Anything but a string becomes an empty text and so meets the same refusal as an empty
        // name.
        const std::string text = value.is_string() ? value.get<std::string>() : std::string();
        if (text.empty() || text.size() > 40 || !std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '#';
            }))
            return fail("must be a name of 1 to 40 letters, digits, \"-\" or \"#\".");
        return value;
    }
    if (name == "createdAt") {
        // Only the length is checked, in bytes; the text is stored as it came and isn't parsed as
        // a time.
        if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().size() > 40)
            return fail("must be a time text.");
        return value;
    }
    // The schedule is rebuilt from the members known for its type, so anything else the device
    // sent with it is dropped rather than stored.
    if (name == "schedule") {
        if (!value.is_object())
            return fail("must be an object.");
        const json* type = member(value, "type");
        if (!type || !type->is_string())
            return fail("needs a type.");
        if (*type == "daily")
            return json{{"type", "daily"}};
        if (*type == "weekly")
            return json{{"type", "weekly"}, {"times", integer_field(value, "times", 1, 6)}};
        if (*type == "weekdays") {
            const json* days = member(value, "days");
            if (!days || !days->is_array() || days->empty() || days->size() > 7)
                return fail("needs 1 to 7 weekdays.");
            // The set sorts the days and removes duplicates, so [5, 1, 5] is stored as [1, 5] and
            // equal schedules look equal. The limit of 7 above applies to the list as sent, before
            // duplicates go.
            std::set<int64_t> set;
            for (const auto& day : *days)
                set.insert(integer_at(day, "schedule.days", 0, 6));
            return json{{"type", "weekdays"}, {"days", std::vector<int64_t>(set.begin(), set.end())}};
        }
        return fail("must be daily, weekdays or weekly.");
    }
    if (name == "lock") {
        if (value.is_null())
            return value;
        if (!value.is_object())
            return fail("must be an object or null.");
        // As with the schedule, only the known member is copied. An object without goalMinutes is
        // accepted and stored as an empty object, which stays distinct from null.
        json lock = json::object();
        if (const json* goal = member(value, "goalMinutes"))
            lock["goalMinutes"] = integer_at(*goal, "lock.goalMinutes", 0, 1440);
        return lock;
    }
    if (name == "order")
        return integer_at(value, "order", 0, 9999);
    if (name == "groupId" || name == "fromGroup" || name == "leftGroupId")
        return nullable_text(64);
    if (name == "startDay") {
        if (value.is_null())
            return value;
        // Any existing date will do; the tick window doesn't apply here.
        if (!value.is_string() || !day_index(value.get<std::string>()))
            return fail("must be a day or null.");
        return value;
    }
    if (name == "durationDays") {
        if (value.is_null())
            return value;
        return integer_at(value, "durationDays", 1, 365);
    }
    // The callers loop over the fixed lists below and look up only those names, so an unknown
    // field in a request is passed over in silence and doesn't lead here. This line is reached
    // when a list names a field that has no branch above.
    return fail("is not a habit field.");
}

// The fields a new or snapshot habit may carry. A name added here needs a branch in habit_field,
// or each record that gives it is refused.
constexpr std::string_view record_fields[] = {"name",    "icon",      "color",   "schedule",  "createdAt",   "order",
                                              "lock",    "groupId",   "fromGroup", "startDay", "durationDays",
                                              "leftGroupId"};
// The fields habit.edit may change. Others are skipped without an error, so an edit that names
// only groupId ends up with no fields and answers "noop" on an active habit.
constexpr std::string_view editable_fields[] = {"name", "icon", "color", "schedule", "lock", "order"};
// These must also stand in record_fields: habit_record looks for them in the record it has built,
// not in the request.
constexpr std::string_view required_fields[] = {"createdAt", "name", "icon", "color", "schedule"};

// The record fields of a new habit: the required ones and any others given.
json habit_record(const json& object) {
    const json& fields = object_at(object, "fields");
    json record = json::object();
    for (auto name : record_fields)
        if (const json* value = member(fields, name))
            record[std::string(name)] = habit_field(std::string(name), *value);
    for (auto name : required_fields)
        if (!record.contains(std::string(name)))
            bad("\"fields." + std::string(name) + "\" is missing.");
    return record;
}

// Serves both habit.create and the "create" list of habits.resolve. The record's own clock comes
// first and `fallback` stands in when it has none; without either, hlc_at refuses the operation.
// Progress is read only when `with_progress` is set, so a plain habit.create ignores it.
HabitCreate read_create(const json& data, const Today& today, bool with_progress, const Hlc* fallback) {
    HabitCreate op;
    op.habit_id = habit_id_at(data);
    op.fields = habit_record(data);
    if (fallback && !member(data, "hlc"))
        op.hlc = *fallback;
    else
        op.hlc = hlc_at(data, today);
    if (with_progress && member(data, "progress"))
        op.progress = progress_at(data, "progress");
    return op;
}

// Reads a habit that exists only on the device and is to be stored as archived. No clock is read,
// so op.hlc keeps its default value.
HabitArchive read_snapshot_record(const json& data) {
    HabitArchive op;
    op.habit_id = habit_id_at(data);
    op.reason = "resolve";
    op.snapshot_fields = habit_record(data);
    if (member(data, "progress"))
        op.snapshot_progress = progress_at(data, "progress");
    return op;
}

// A missing member counts as 0, so an entry may give just one of the two numbers. Since both are
// later merged by maximum, a 0 can't lower anything.
std::pair<int64_t, int64_t> pair_of(const json& value, std::string_view key, std::string_view first, int64_t first_max,
                                    std::string_view second, int64_t second_max) {
    if (!value.is_object())
        bad("\"" + std::string(key) + "\" entries must be objects.");
    const json* a = member(value, first);
    const json* b = member(value, second);
    return {a ? integer_at(*a, first, 0, first_max) : 0, b ? integer_at(*b, second, 0, second_max) : 0};
}

// Picks the reader by the type's name. Checks run in the order written, so the first one that
// fails decides the message. A new type needs a branch here and one in Applier::apply, and one in
// needs_of when it touches rows that must be loaded.
OpData read_data(std::string_view type, const json& data, const Today& today) {
    if (!data.is_object())
        bad("\"data\" must be an object.");
    if (type == "habit.create")
        return read_create(data, today, false, nullptr);
    if (type == "habit.edit") {
        HabitEdit op;
        op.habit_id = habit_id_at(data);
        const json& fields = object_at(data, "fields");
        op.fields = json::object();
        for (auto name : editable_fields)
            if (const json* value = member(fields, name))
                op.fields[std::string(name)] = habit_field(std::string(name), *value);
        op.hlc = hlc_at(data, today);
        return op;
    }
    if (type == "habit.archive") {
        HabitArchive op;
        op.habit_id = habit_id_at(data);
        op.hlc = hlc_at(data, today);
        op.reason = "user";
        // An unusable reason isn't an error: anything but an id of 1 to 32 characters leaves
        // "user" in place.
        if (const json* reason = member(data, "reason"); reason && reason->is_string() &&
                                                          !reason->get<std::string>().empty() &&
                                                          reason->get<std::string>().size() <= 32 &&
                                                          id_characters(reason->get<std::string>()))
            op.reason = reason->get<std::string>();
        // A null snapshot is the same as none. The snapshot matters only when the service has no
        // row for the habit; store_archived then builds the archived row from it.
        if (const json* snapshot = member(data, "snapshot"); snapshot && !snapshot->is_null()) {
            if (!snapshot->is_object())
                bad("\"snapshot\" must be an object.");
            op.snapshot_fields = habit_record(*snapshot);
            if (member(*snapshot, "progress"))
                op.snapshot_progress = progress_at(*snapshot, "progress");
        }
        return op;
    }
    if (type == "habit.restore")
        return HabitRestore{habit_id_at(data), hlc_at(data, today)};
    if (type == "habit.tick") {
        HabitTick op;
        op.habit_id = habit_id_at(data);
        op.day = day_at(data, "day", today);
        const json* done = member(data, "done");
        if (!done || !done->is_boolean())
            bad("\"done\" must be true or false.");
        op.done = done->get<bool>();
        op.hlc = hlc_at(data, today);
        // Coins are checked even for an untick, so a value out of range refuses the operation, and
        // only then are they set to 0 when `done` is false.
        if (const json* coins = member(data, "coins"); coins && !coins->is_null())
            op.coins = integer_at(*coins, "coins", 0, 10'000);
        if (!op.done)
            op.coins = 0;
        return op;
    }
    if (type == "focus.add") {
        FocusAdd op;
        op.session_id = text_at(data, "sessionId", 1, 64);
        if (!id_characters(op.session_id))
            bad("\"sessionId\" must be an id.");
        op.day = day_at(data, "day", today);
        op.minutes = integer_field(data, "minutes", 1, 720);
        // Either a non-negative whole number or a text of 1 to 40 bytes. The JSON value is kept as
        // sent, so both forms end up in the row.
        const json* started = member(data, "startedAt");
        if (!started || !((started->is_number_integer() && started->get<int64_t>() >= 0) ||
                          (started->is_string() && !started->get<std::string>().empty() &&
                           started->get<std::string>().size() <= 40)))
            bad("\"startedAt\" must be a time.");
        op.started_at = *started;
        // The habit is optional for a session, but one that is given must be a well-formed id.
        if (const json* habit = member(data, "habitId"); habit && !habit->is_null())
            op.habit_id = habit_id_at(data);
        return op;
    }
    if (type == "detox.day") {
        DetoxDay op;
        const json& days = object_at(data, "days");
        if (days.empty() || days.size() > 16)
            bad("\"days\" must name 1 to 16 days.");
        for (const auto& [key, value] : days.items())
            op.days[day_in_window(json(key), "days", today)] =
                pair_of(value, "days", "lockedMinutes", 1440, "attempts", 65'535);
        return op;
    }
    if (type == "streak.set") {
        // The record is stored with its unknown members, so both their number and the serialised
        // size are bounded here.
        if (data.size() > 16 || data.dump().size() > 1024)
            bad("The streak record is too large.");
        json record = data;
        // These replace the copied members with the checked integers; the rest of the record stays
        // as sent.
        record["current"] = integer_field(data, "current", 0, 100'000);
        record["best"] = integer_field(data, "best", 0, 100'000);
        const json* last = member(data, "lastActiveDay");
        if (!last || !(last->is_null() || (last->is_string() && day_index(last->get<std::string>()))))
            bad("\"lastActiveDay\" must be a day or null.");
        return StreakSet{std::move(record)};
    }
    // Each field is optional, and fields not named below are left out without an error. Only the
    // form is checked here; whether a value replaces the stored one is decided field by field in
    // Applier::profile.
    if (type == "profile.set") {
        ProfileSet op;
        const json& fields = object_at(data, "fields");
        op.fields = json::object();
        if (const json* name = member(fields, "catName")) {
            if (!name->is_string() || api::character_count(name->get<std::string>()) < 1 ||
                api::character_count(name->get<std::string>()) > 12 || is_blank(name->get<std::string>()))
                bad("\"fields.catName\" must have 1 to 12 characters.");
            op.fields["catName"] = *name;
        }
        if (const json* color = member(fields, "catColor")) {
            if (!color->is_string() || color->get<std::string>().empty() || color->get<std::string>().size() > 40 ||
                !id_characters(color->get<std::string>()))
                bad("\"fields.catColor\" must be a coat.");
            op.fields["catColor"] = *color;
        }
        if (const json* met = member(fields, "metOn")) {
            if (!met->is_string() || !day_index(met->get<std::string>()))
                bad("\"fields.metOn\" must be a day.");
            op.fields["metOn"] = *met;
        }
        if (const json* seen = member(fields, "yearCardSeenFor"))
            op.fields["yearCardSeenFor"] = integer_at(*seen, "yearCardSeenFor", 2000, 9999);
        if (const json* best = member(fields, "bestStreaks")) {
            if (!best->is_object() || best->size() > 64)
                bad("\"fields.bestStreaks\" must map at most 64 habits to streaks.");
            // Per habit (or group) key: the best day and week streaks seen.
            json streaks = json::object();
            for (const auto& [key, value] : best->items()) {
                // Keys may use the characters of an id and ":". id_characters is called on one
                // character at a time so that the colon can be allowed beside it.
                if (key.empty() || key.size() > 64 || !std::all_of(key.begin(), key.end(), [](char c) {
                        return id_characters(std::string_view(&c, 1)) || c == ':';
                    }))
                    bad("\"fields.bestStreaks\" has a key that is no habit's.");
                if (!value.is_object())
                    bad("\"fields.bestStreaks\" entries must be objects.");
                json entry = json::object();
                // A unit that is null or missing is skipped, and a key left with no unit is
                // dropped below, so such an entry doesn't reach Applier::profile.
                for (const char* unit : {"day", "week"})
                    if (const json* n = member(value, unit); n && !n->is_null())
                        entry[unit] = integer_at(*n, "bestStreaks", 1, 10'000);
                if (!entry.empty())
                    streaks[key] = std::move(entry);
            }
            op.fields["bestStreaks"] = std::move(streaks);
        }
        op.hlc = hlc_at(data, today);
        return op;
    }
    if (type == "progress.backfill") {
        // Both parts are optional, and an operation with neither is still accepted; backfill_op
        // answers it with "noop".
        ProgressBackfill op;
        if (member(data, "habits")) {
            const json& habits = object_at(data, "habits");
            if (habits.size() > 64)
                bad("\"habits\" may name at most 64 habits.");
            for (const auto& [id, value] : habits.items()) {
                if (!is_habit_id(id))
                    bad("\"habits\" must be keyed by habit ids.");
                // progress_at looks its value up by key, so the value is wrapped in an object
                // under "p". The wrapper lives until the statement ends, and the result is a copy
                // that doesn't refer to it.
                op.habits[id] = progress_at(json{{"p", value}}, "p");
            }
        }
        if (member(data, "days")) {
            const json& days = object_at(data, "days");
            // At most 184 entries, counted before the days themselves are checked against the
            // window.
            if (days.size() > 2 * rolling_len)
                bad("\"days\" names too many days.");
            for (const auto& [key, value] : days.items())
                op.days[day_in_window(json(key), "days", today)] =
                    pair_of(value, "days", "focusMin", 65'535, "focusN", 255);
        }
        return op;
    }
    if (type == "habits.resolve") {
        HabitsResolve op;
        op.conflict_id = text_at(data, "conflictId", 1, 64);
        // A clock for the whole operation, handed to the "create" records that carry none of their
        // own.
        std::optional<Hlc> top;
        if (member(data, "hlc"))
            top = hlc_at(data, today);
        const auto list = [&](std::string_view key, size_t max) -> const json& {
            // An absent list reads as an empty one. It is static because the lambda returns a
            // reference, which must stay valid after the call.
            static const json empty = json::array();
            const json* value = member(data, key);
            if (!value)
                return empty;
            if (!value->is_array() || value->size() > max)
                bad("\"" + std::string(key) + "\" must be a list of at most " + std::to_string(max) + ".");
            return *value;
        };
        for (const auto& id : list("keep", 64)) {
            if (!id.is_string() || !is_habit_id(id.get<std::string>()))
                bad("\"keep\" must list habit ids.");
            op.keep.push_back(id.get<std::string>());
        }
        for (const auto& record : list("create", 16)) {
            if (!record.is_object())
                bad("\"create\" must list habit records.");
            // The fallback pointer refers to `top`, which outlives this loop; read_create copies
            // the clock.
            op.create.push_back(read_create(record, today, true, top ? &*top : nullptr));
        }
        for (const auto& record : list("archiveLocal", 64)) {
            if (!record.is_object())
                bad("\"archiveLocal\" must list habit records.");
            op.archive_local.push_back(read_snapshot_record(record));
        }
        return op;
    }
    // Reached only when no branch above matched; as bad() doesn't return, no value is needed after
    // it.
    bad("There is no operation \"" + std::string(type) + "\".");
}

bool is_op_id(std::string_view id) { return !id.empty() && id.size() <= 128 && id_characters(id); }

// Applying -------------------------------------------------------------------

json result(const std::string& op_id, std::string_view status, std::string_view reason = {}) {
    json r = {{"opId", op_id}, {"status", status}};
    if (!reason.empty())
        r["reason"] = reason;
    return r;
}
json applied(const std::string& op_id) { return result(op_id, "applied"); }
json noop(const std::string& op_id) { return result(op_id, "noop"); }
json rejected(const std::string& op_id, std::string_view reason) { return result(op_id, "rejected", reason); }

// True for the service's own node as well as a device's: only the migration node and text that
// doesn't parse are turned away.
bool is_device_node(const std::string& hlc) {
    const auto parsed = parse_hlc(hlc);
    return parsed && parsed->node != migration_node;
}

// Whether a tick made at `incoming` replaces one made at `stored`. Ticks
// from a device's own history (a backfill, or a first join's old logs) carry
// the migration node and give way to any real tick or untick, however old
// its clock; among themselves, and among real ones, the newer wins.
bool tick_wins(const std::string& incoming, const std::string& stored) {
    // A backfilled tick stamped at noon today gives way to a device's untick stamped a week ago.
    // Between two of the same sort the text comparison decides, and an equal clock doesn't win, so
    // the same change sent under another operation id alters nothing.
    const bool real_in = is_device_node(incoming), real_stored = is_device_node(stored);
    if (real_in != real_stored)
        return real_in;
    return incoming > stored;
}

// Applies operations one at a time to rows it doesn't own. The four references must outlive it,
// and changes made by one operation are seen by the next, so the order of a batch matters.
struct Applier {
    Rows& rows;
    const Today& today;
    Hlc& clock;
    Outcome& outcome;

    // Moves the clock past an operation's value. apply() calls it before the operation is judged,
    // so the clock advances even when the answer is "noop" or "rejected".
    void observe(const Hlc& hlc) { clock = hlc_receive(clock, hlc, today.now, server_max_drift_ms); }

    HabitRow* habit(const std::string& id) {
        const auto found = rows.habits.find(id);
        return found == rows.habits.end() ? nullptr : &found->second;
    }
    // Null for an unknown habit and for an archived one alike; callers that must tell these apart
    // use habit() first.
    HabitRow* active(const std::string& id) {
        HabitRow* row = habit(id);
        return row && row->active() ? row : nullptr;
    }

    // Keeps the row's flag and the batch's flag in step. Methods that change a habit's row go
    // through here or set both.
    void changed(HabitRow& row) {
        row.changed = true;
        outcome.changed = true;
    }

    // Backfilled ticks: only days without any row, so nothing a device did
    // is ever overwritten. True when a row was added.
    bool backfill(const std::string& habit_id, const Progress& progress) {
        bool added = false;
        for (int day : days_of(progress.bits, progress.from)) {
            if (day < today.day - tick_back || day > today.day + tick_ahead)
                continue;
            // try_emplace adds a blank row for a new day and leaves an existing one alone. A row
            // with an empty clock counts as no row, so it may be filled too.
            auto [tick, fresh] = rows.ticks.try_emplace({habit_id, day});
            if (!fresh && !tick->second.hlc.empty())
                continue;
            // The migration node makes the tick lose to any device's tick or untick in tick_wins.
            // Noon of the ticked day serves as its wall, so the same backfill gives the same clock
            // whenever it is sent.
            tick->second = {true, format_hlc({noon_ms(day), 0, std::string(migration_node)}), 0, true};
            added = true;
        }
        outcome.changed |= added;
        return added;
    }

    // Only the archive marks are set. The fields, their clocks and the ticks stay, which is what
    // lets restore() bring the habit back as it was.
    void archive(HabitRow& row, const std::string& reason) {
        row.archived_at = today.now;
        row.archive_reason = reason;
        changed(row);
    }

    // Stores a habit the service never knew as archived, with what the
    // device knew of it.
    bool store_archived(const HabitArchive& op) {
        // A habit that is known, active or archived, is left alone: the snapshot doesn't overwrite
        // what the service holds.
        if (habit(op.habit_id) || !op.snapshot_fields)
            return false;
        HabitRow& row = rows.habits[op.habit_id];
        row.fields = *op.snapshot_fields;
        // "*" is the clock of each field that has none of its own; hlc_of falls back to it.
        row.hlcs = {{"*", format_hlc(op.hlc)}};
        archive(row, op.reason);
        // backfill() doesn't ask whether the habit is active, so it works on the row just
        // archived.
        if (op.snapshot_progress)
            backfill(op.habit_id, *op.snapshot_progress);
        return true;
    }

    json create(const std::string& op_id, const HabitCreate& op) {
        // Looked up before the limit is checked, so creating a habit that is already active
        // answers "noop" even when the account is full. An archived id is refused instead of
        // revived; only restore() does that.
        if (HabitRow* row = habit(op.habit_id))
            return row->active() ? noop(op_id) : rejected(op_id, "archived");
        if (rows.active_count() >= max_active) {
            // Marks the whole outcome as over the limit, unlike restore(), which only rejects its
            // own operation.
            outcome.over_limit = true;
            return rejected(op_id, "over_limit");
        }
        HabitRow& row = rows.habits[op.habit_id];
        row.fields = op.fields;
        row.hlcs = {{"*", format_hlc(op.hlc)}};
        changed(row);
        return applied(op_id);
    }

    // Fields are merged one by one, each against its own clock. If the stored name is newer than
    // the edit and the colour older, the colour changes, the answer is "applied" and "ignored"
    // lists the name. With no field newer, the answer is "noop" with all the given fields listed.
    json edit(const std::string& op_id, const HabitEdit& op) {
        HabitRow* row = active(op.habit_id);
        if (!row)
            return rejected(op_id, "not_active");
        const std::string hlc = format_hlc(op.hlc);
        json ignored = json::array();
        bool any = false;
        for (const auto& [name, value] : op.fields.items()) {
            // An equal clock loses, so an edit that was already taken doesn't count as a change. A
            // field not edited before is measured against the "*" clock of the habit's creation.
            if (hlc <= row->hlc_of(name)) {
                ignored.push_back(name);
                continue;
            }
            row->fields[name] = value;
            row->hlcs[name] = hlc;
            any = true;
        }
        json r = any ? applied(op_id) : noop(op_id);
        if (!ignored.empty())
            r["ignored"] = std::move(ignored);
        if (any)
            changed(*row);
        return r;
    }

    // No clocks are compared: archiving an active habit applies however old the operation is. An
    // archived habit answers "noop", since store_archived declines known ids, and so does an
    // unknown one without a snapshot.
    json archive_op(const std::string& op_id, const HabitArchive& op) {
        if (HabitRow* row = active(op.habit_id)) {
            archive(*row, op.reason);
            return applied(op_id);
        }
        return store_archived(op) ? applied(op_id) : noop(op_id);
    }

    // Like archiving, this compares no clocks. The check for an active habit comes before the
    // limit, so repeating a restore on a full account is a "noop" and not a rejection.
    json restore(const std::string& op_id, const HabitRestore& op) {
        HabitRow* row = habit(op.habit_id);
        if (!row)
            return rejected(op_id, "not_found");
        if (row->active())
            return noop(op_id);
        if (rows.active_count() >= max_active)
            return rejected(op_id, "over_limit");
        row->archived_at.reset();
        row->archive_reason.clear();
        changed(*row);
        return applied(op_id);
    }

    json tick(const std::string& op_id, const HabitTick& op) {
        // Checked before try_emplace, so a rejected tick leaves no blank row behind.
        if (!active(op.habit_id))
            return rejected(op_id, "not_active");
        const std::string hlc = format_hlc(op.hlc);
        auto [tick, fresh] = rows.ticks.try_emplace({op.habit_id, op.day});
        // Only a row that holds a real value can beat the incoming one; a fresh or blank row is
        // simply filled.
        if (!fresh && !tick->second.hlc.empty() && !tick_wins(hlc, tick->second.hlc))
            return noop(op_id);
        // The coins are kept with the tick for the record only: beans are
        // counted by the wallet's own sync, never here.
        tick->second = {op.done, hlc, op.done ? op.coins : 0, true};
        outcome.changed = true;
        return applied(op_id);
    }

    json focus(const std::string& op_id, const FocusAdd& op) {
        auto [row, fresh] = rows.focus.try_emplace(op.session_id);
        // The first report of a session stands: a second one with other minutes changes nothing. A
        // row with 0 minutes counts as not yet reported, which works because read_data requires at
        // least 1.
        if (!fresh && row->second.minutes > 0)
            return noop(op_id);
        row->second = {op.day, op.minutes, op.started_at, op.habit_id, true};
        outcome.changed = true;
        return applied(op_id);
    }

    // Each figure keeps its own maximum, so repeated or late reports can't lower it. With 30
    // minutes and 5 tries held, a report of 20 and 9 leaves 30 and 9.
    json detox(const std::string& op_id, const DetoxDay& op) {
        bool any = false;
        for (const auto& [day, values] : op.days) {
            // Looking the day up creates a row of defaults if there is none; it isn't flagged as
            // changed unless a figure rises.
            DayRow& row = rows.days[day];
            if (values.first > row.detox_min || values.second > row.detox_tries) {
                row.detox_min = std::max(row.detox_min, values.first);
                row.detox_tries = std::max(row.detox_tries, values.second);
                row.changed = any = true;
            }
        }
        outcome.changed |= any;
        return any ? applied(op_id) : noop(op_id);
    }

    SectionRow& section(const std::string& name) { return rows.sections[name]; }

    json streak(const std::string& op_id, const StreakSet& op) {
        SectionRow& row = section("streak");
        // The first record is merged with itself so that it follows the same rule as later ones:
        // "best" is at least "current". A first record with current 9 and best 4 is stored with
        // best 9.
        json merged = row.body.empty() ? merge_streak(op.record, op.record) : merge_streak(row.body, op.record);
        if (merged == row.body)
            return noop(op_id);
        row.body = std::move(merged);
        row.changed = outcome.changed = true;
        return applied(op_id);
    }

    // Merges the profile by a rule for each field: the newer clock wins for catName, catColor and
    // theme, the earlier day for metOn, the higher number for yearCardSeenFor and for each streak.
    // Fields that lose are listed in "ignored", and the row is flagged only if at least one field
    // changed.
    json profile(const std::string& op_id, const ProfileSet& op) {
        SectionRow& row = section("profile");
        json& body = row.body;
        // "h" maps field names to the clocks of their last change. It is made here so the lookups
        // below can rely on an object.
        if (!body.contains("h") || !body["h"].is_object())
            body["h"] = json::object();
        const std::string hlc = format_hlc(op.hlc);
        json ignored = json::array();
        bool any = false;
        for (const auto& [name, value] : op.fields.items()) {
            if (name == "catName" || name == "catColor" || name == "theme") {
                // The coat, the name and the room's theme (which the wallet
                // sync writes here): the newer change wins.
                if (hlc <= body["h"].value(name, std::string(hlc_zero))) {
                    ignored.push_back(name);
                    continue;
                }
                body[name] = value;
                body["h"][name] = hlc;
                any = true;
            } else if (name == "metOn") {
                // The day the two met only ever moves earlier.
                if (body.contains(name) && body[name].is_string() && body[name].get<std::string>() <= value.get<std::string>()) {
                    ignored.push_back(name);
                    continue;
                }
                body[name] = value;
                any = true;
            } else if (name == "yearCardSeenFor") {
                // Only rises: the stored year stays unless the incoming one is greater.
                if (body.contains(name) && body[name].is_number() && body[name].get<int64_t>() >= value.get<int64_t>()) {
                    ignored.push_back(name);
                    continue;
                }
                body[name] = value;
                any = true;
            } else if (name == "bestStreaks") {
                // Streaks are merged per key and unit. With {"day": 10} held for a key, {"day": 8,
                // "week": 3} leaves {"day": 10, "week": 3}. The field is reported as ignored only
                // if no number rose.
                json& best = body[name];
                if (!best.is_object())
                    best = json::object();
                bool raised = false;
                for (const auto& [key, entry] : value.items()) {
                    json& held = best[key];
                    if (!held.is_object())
                        held = json::object();
                    for (const auto& [unit, n] : entry.items())
                        if (!held.contains(unit) || !held[unit].is_number() || held[unit].get<int64_t>() < n.get<int64_t>()) {
                            held[unit] = n;
                            raised = true;
                        }
                }
                if (!raised)
                    ignored.push_back(name);
                any |= raised;
            }
        }
        json r = any ? applied(op_id) : noop(op_id);
        if (!ignored.empty())
            r["ignored"] = std::move(ignored);
        if (any)
            row.changed = outcome.changed = true;
        return r;
    }

    json backfill_op(const std::string& op_id, const ProgressBackfill& op) {
        // An operation that names no habits starts with some_active true, so it isn't rejected for
        // lacking an active one.
        bool any = false, some_active = op.habits.empty();
        for (const auto& [id, progress] : op.habits) {
            // Unknown and archived habits are skipped without spoiling the rest of the operation.
            if (!active(id))
                continue;
            some_active = true;
            any |= backfill(id, progress);
        }
        // Days a device counted focus on before the service kept its
        // sessions: the floors only ever rise.
        for (const auto& [day, values] : op.days) {
            DayRow& row = rows.days[day];
            // The two floors rise independently, so a report that is higher in one figure doesn't
            // lower the other.
            if (values.first > row.focus_min_floor || values.second > row.focus_n_floor) {
                row.focus_min_floor = std::max(row.focus_min_floor, values.first);
                row.focus_n_floor = std::max(row.focus_n_floor, values.second);
                row.changed = any = true;
            }
        }
        outcome.changed |= any;
        // Rejected only if habits were named, none of them is active and no days came along. With
        // days present, the answer depends on whether a floor or a tick changed.
        if (!some_active && op.days.empty())
            return rejected(op_id, "not_active");
        return any ? applied(op_id) : noop(op_id);
    }

    // Settles which habits stay active when a device and the service together have too many. All
    // checks come first and return without touching a row, so a refused resolve changes no habit.
    // The steps after them archive, create and store in that order.
    json resolve(const std::string& op_id, const HabitsResolve& op) {
        const auto current = rows.active_ids();
        // The id is a hash of the active set, so it matches only while that set is the one the
        // choice was made for. If a habit was added or archived in between, the answer is "stale".
        if (op.conflict_id != conflict_id(current))
            return rejected(op_id, "stale");
        // What may be kept: the habits active now and those the same operation creates.
        std::set<std::string> choosable(current.begin(), current.end());
        for (const auto& c : op.create)
            choosable.insert(c.habit_id);
        // The set drops duplicates, so comparing its size with the list's below refuses a list
        // that names an id twice.
        const std::set<std::string> keep(op.keep.begin(), op.keep.end());
        if (keep.empty() || keep.size() > static_cast<size_t>(max_active) || keep.size() != op.keep.size() ||
            !std::all_of(keep.begin(), keep.end(), [&](const std::string& id) { return choosable.contains(id); }))
            return rejected(op_id, "invalid");
        for (const auto& c : op.create) {
            // A record to create must also be kept, or it would add a habit the choice leaves out.
            // An id that is already active passes; the loop further down then leaves its row as it
            // is.
            if (!keep.contains(c.habit_id))
                return rejected(op_id, "invalid");
            if (const HabitRow* row = habit(c.habit_id); row && !row->active())
                return rejected(op_id, "archived");
        }
        // Checked whole: from here on every part applies.
        for (const auto& id : current)
            if (!keep.contains(id))
                archive(rows.habits.at(id), "resolve");
        for (const auto& c : op.create) {
            if (!habit(c.habit_id)) {
                HabitRow& row = rows.habits[c.habit_id];
                row.fields = c.fields;
                row.hlcs = {{"*", format_hlc(c.hlc)}};
                changed(row);
            }
            // Applied even when the habit already existed: the backfill only fills days without a
            // tick.
            if (c.progress)
                backfill(c.habit_id, *c.progress);
        }
        // A habit that is kept isn't stored as archived as well, and store_archived declines ids
        // it already knows.
        for (const auto& a : op.archive_local)
            if (!keep.contains(a.habit_id))
                store_archived(a);
        json r = applied(op_id);
        // Reports the active set as it stands after the choice, in sorted order.
        r["data"] = {{"active", rows.active_ids()}};
        return r;
    }

    json apply(const Op& op) {
        return std::visit(
            [&](const auto& data) -> json {
                using T = std::decay_t<decltype(data)>;
                // Tested at compile time, so kinds of operation without a clock skip this step. It
                // runs before the dispatch because the clock must move whatever the answer turns
                // out to be.
                if constexpr (requires { data.hlc; })
                    observe(data.hlc);
                if constexpr (std::is_same_v<T, HabitCreate>)
                    return create(op.op_id, data);
                else if constexpr (std::is_same_v<T, HabitEdit>)
                    return edit(op.op_id, data);
                else if constexpr (std::is_same_v<T, HabitArchive>)
                    return archive_op(op.op_id, data);
                else if constexpr (std::is_same_v<T, HabitRestore>)
                    return restore(op.op_id, data);
                else if constexpr (std::is_same_v<T, HabitTick>)
                    return tick(op.op_id, data);
                else if constexpr (std::is_same_v<T, FocusAdd>)
                    return focus(op.op_id, data);
                else if constexpr (std::is_same_v<T, DetoxDay>)
                    return detox(op.op_id, data);
                else if constexpr (std::is_same_v<T, StreakSet>)
                    return streak(op.op_id, data);
                else if constexpr (std::is_same_v<T, ProfileSet>)
                    return profile(op.op_id, data);
                else if constexpr (std::is_same_v<T, ProgressBackfill>)
                    return backfill_op(op.op_id, data);
                else {
                    // A resolve carries its clocks in the records to create. This last branch
                    // takes whatever kind is left, so a new kind of operation needs a branch of
                    // its own above.
                    for (const auto& c : data.create)
                        observe(c.hlc);
                    return resolve(op.op_id, data);
                }
            },
            op.data);
    }
};

// Keeps one range per habit and widens it to cover the new days. Ticks on days 2100 and 2300 give
// 2100 to 2300, including the days between that the batch doesn't touch.
void need_range(Needs& needs, const std::string& habit, int first, int last) {
    auto [range, fresh] = needs.tick_ranges.try_emplace(habit, first, last);
    if (!fresh) {
        range->second.first = std::min(range->second.first, first);
        range->second.second = std::max(range->second.second, last);
    }
}

// days_of returns ascending days, so the first and last bound the range. An empty bitset needs no
// ticks at all.
void need_progress(Needs& needs, const std::string& habit, const Progress& progress) {
    const auto days = days_of(progress.bits, progress.from);
    if (!days.empty())
        need_range(needs, habit, days.front(), days.back());
}

} // namespace

// Looks for the field's own clock, then the habit's "*" clock, then the zero clock, which is older
// than any other. The check with contains() has to come first: reading an absent key with [] from
// a const json isn't allowed.
std::string HabitRow::hlc_of(const std::string& field) const {
    if (hlcs.contains(field) && hlcs[field].is_string())
        return hlcs[field].get<std::string>();
    return hlcs.value("*", std::string(hlc_zero));
}

std::vector<std::string> Rows::active_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, row] : habits)
        if (row.active())
            ids.push_back(id);
    return ids; // a map's keys come sorted
}

int Rows::active_count() const {
    return static_cast<int>(std::count_if(habits.begin(), habits.end(), [](const auto& h) { return h.second.active(); }));
}

// "h-" followed by at least one lower-case letter, digit or hyphen, up to 64 characters in all.
// The length is checked first, so skipping the two-character prefix stays within the text.
bool is_habit_id(std::string_view id) {
    return id.size() >= 3 && id.size() <= 64 && id.starts_with("h-") &&
           std::all_of(id.begin() + 2, id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Turns a thrown Bad back into a returned value, so callers see no exception from a failed check.
// The error names the operation, except when the id itself is malformed and can't be used to refer
// to it.
std::expected<Op, BadOp> read_op(std::string_view op_id, std::string_view type, const json& data,
                                 const Today& today) {
    if (!is_op_id(op_id))
        return std::unexpected(BadOp{"", "\"opId\" must be an operation id."});
    try {
        return Op{std::string(op_id), std::string(type), read_data(type, data, today)};
    } catch (const Bad& b) {
        return std::unexpected(BadOp{std::string(op_id), b.message});
    }
}

// All or nothing: the first bad operation discards those already read, so a batch with an error
// reaches apply_batch in no part.
std::expected<std::vector<Op>, BadOp> read_batch(const json& ops, const Today& today) {
    if (!ops.is_array() || ops.empty() || ops.size() > realtime::max_batch_ops)
        return std::unexpected(BadOp{"", "\"ops\" must be a list of 1 to " + std::to_string(realtime::max_batch_ops) + " operations."});
    std::vector<Op> read;
    read.reserve(ops.size());
    for (const auto& op : ops) {
        const json* id = member(op, "opId");
        if (!op.is_object() || !id || !id->is_string() || !is_op_id(id->get<std::string>()))
            return std::unexpected(BadOp{"", "Every operation needs an \"opId\"."});
        const json* type = member(op, "type");
        if (!type || !type->is_string())
            return std::unexpected(BadOp{id->get<std::string>(), "Every operation needs a \"type\"."});
        const json* data = member(op, "data");
        // Missing data is passed on as null, which read_data refuses because it isn't an object.
        auto one = read_op(id->get<std::string>(), type->get<std::string>(), data ? *data : json(), today);
        if (!one)
            return std::unexpected(one.error());
        read.push_back(std::move(*one));
    }
    return read;
}

// Collects the keys of the rows a batch refers to. It must keep up with Applier: if a stored tick
// weren't loaded, the incoming one would seem to be the first for its day and win without a
// comparison. It doesn't name the active habits as a whole, which create, restore and resolve
// count, nor the streak and profile sections; Rows must hold those too.
Needs needs_of(const std::vector<Op>& ops) {
    Needs needs;
    for (const auto& op : ops) {
        needs.op_ids.insert(op.op_id);
        std::visit(
            [&](const auto& data) {
                using T = std::decay_t<decltype(data)>;
                if constexpr (requires { data.habit_id; }) {
                    // The id is a plain string in some operations and optional in focus.add, so
                    // the type decides whether it has to be tested before use.
                    if constexpr (std::is_same_v<std::decay_t<decltype(data.habit_id)>, std::string>)
                        needs.habits.insert(data.habit_id);
                    else if (data.habit_id)
                        needs.habits.insert(*data.habit_id);
                }
                if constexpr (std::is_same_v<T, ProgressBackfill>)
                    for (const auto& [id, _] : data.habits)
                        needs.habits.insert(id);
                if constexpr (std::is_same_v<T, HabitsResolve>) {
                    for (const auto& c : data.create)
                        needs.habits.insert(c.habit_id);
                    // The records to archive are looked up as well, because store_archived must
                    // find a habit that already exists in order to leave it alone.
                    for (const auto& a : data.archive_local)
                        needs.habits.insert(a.habit_id);
                }
                if constexpr (std::is_same_v<T, HabitTick>)
                    need_range(needs, data.habit_id, data.day, data.day);
                else if constexpr (std::is_same_v<T, FocusAdd>)
                    needs.focus.insert(data.session_id);
                else if constexpr (std::is_same_v<T, DetoxDay>) {
                    for (const auto& [day, _] : data.days)
                        needs.days.insert(day);
                } else if constexpr (std::is_same_v<T, HabitArchive>) {
                    if (data.snapshot_progress)
                        need_progress(needs, data.habit_id, *data.snapshot_progress);
                } else if constexpr (std::is_same_v<T, ProgressBackfill>) {
                    for (const auto& [id, progress] : data.habits)
                        need_progress(needs, id, progress);
                    for (const auto& [day, _] : data.days)
                        needs.days.insert(day);
                } else if constexpr (std::is_same_v<T, HabitsResolve>) {
                    for (const auto& c : data.create)
                        if (c.progress)
                            need_progress(needs, c.habit_id, *c.progress);
                    for (const auto& a : data.archive_local)
                        if (a.snapshot_progress)
                            need_progress(needs, a.habit_id, *a.snapshot_progress);
                }
            },
            op.data);
    }
    return needs;
}

// Applies the operations in order and returns one answer for each, in the same order. `clock` is
// updated in place, and `stored` holds the answers given to operations of earlier batches.
Outcome apply_batch(Rows& rows, const std::vector<Op>& ops, const std::map<std::string, json>& stored,
                    const Today& today, Hlc& clock) {
    Outcome outcome;
    Applier applier{rows, today, clock, outcome};
    // Starts from the earlier answers and grows with this batch's, so an operation id that appears
    // twice in one batch is applied once and answered twice.
    std::map<std::string, json> answered = stored;
    for (const auto& op : ops) {
        // A resent operation answers what it answered the first time.
        if (const auto known = answered.find(op.op_id); known != answered.end()) {
            outcome.results.push_back(known->second);
            continue;
        }
        json r = applier.apply(op);
        answered.emplace(op.op_id, r);
        // Only fresh answers go into new_results, which tells them apart from the repeated ones in
        // `results`.
        outcome.new_results.emplace_back(op.op_id, r);
        outcome.results.push_back(std::move(r));
    }
    return outcome;
}

// Describes the active habits for a device that has to choose. The id is made by the same
// conflict_id() over the same list that resolve() checks, so a choice sent back with it is
// accepted only while that set stands.
json conflict_of(const Rows& rows, int64_t seq) {
    const auto ids = rows.active_ids();
    // Set up as an array so that an account without active habits gives [] and not null.
    json active = json::array();
    for (const auto& id : ids)
        active.push_back({{"id", id}});
    return {{"conflictId", conflict_id(ids)}, {"seq", seq}, {"active", std::move(active)}};
}

json merge_streak(const json& stored, const json& incoming) {
    const auto last = [](const json& r) {
        // A null or missing day reads as empty text, which sorts before any date.
        const auto found = r.find("lastActiveDay");
        return found != r.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto number = [](const json& r, const char* key) {
        const auto found = r.find(key);
        return found != r.end() && found->is_number_integer() ? found->get<int64_t>() : int64_t{0};
    };
    // The later active day wins, and on the same day the longer current streak. A full tie keeps
    // the stored record, so sending it again changes nothing.
    const bool take_incoming = last(incoming) > last(stored) ||
                               (last(incoming) == last(stored) && number(incoming, "current") > number(stored, "current"));
    json chosen = take_incoming ? incoming : stored;
    // The best is carried over from whichever side has it. With stored current 3, best 10 and a
    // later incoming current 1, best 7, the result is the incoming record with best 10. The other
    // members come from the chosen side alone.
    chosen["best"] = std::max({number(stored, "best"), number(incoming, "best"), number(chosen, "current")});
    return chosen;
}

} // namespace whiskly::server::sync
