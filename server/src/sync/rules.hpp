#pragma once

// The habit sync's rules, as pure functions over one user's rows: what each
// operation a device sends does to them, and what it answers. The store
// loads the rows a batch names, runs apply_batch() on them inside one
// transaction, and writes back the rows it marked changed; nothing here
// touches a database, so every rule is tested on rows built by hand.
//
// A batch is checked whole before anything is applied: one malformed
// operation refuses the batch (BAD_REQUEST, naming it), and nothing is kept.
// Unknown keys are ignored. Every row belongs to the user whose batch it is,
// so an id that names another user's habit only ever reaches the sender's
// own rows.

#include "sync/encodings.hpp"
#include "sync/hlc.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace whiskly::server::sync {

// Active habits a user may have at once.
inline constexpr int max_active = 8;
// Results remembered per user, so a resent operation gets its answer again.
inline constexpr int64_t remembered_results = 1000;

// The rows ---------------------------------------------------------------

struct HabitRow {
    // name, icon, color, schedule, createdAt, order, lock, groupId,
    // fromGroup, startDay, durationDays: as the devices send them.
    nlohmann::json fields = nlohmann::json::object();
    // Field name → HLC of its last change; "*" stands for every field
    // without its own.
    nlohmann::json hlcs = nlohmann::json::object();
    std::optional<int64_t> archived_at;
    std::string archive_reason;
    nlohmann::json archive_progress; // {from, b} when archived, else null
    bool changed = false;
    bool active() const { return !archived_at; }
    // The HLC of `field`'s last change.
    std::string hlc_of(const std::string& field) const;
};

struct TickRow {
    bool done = false;
    std::string hlc;
    int64_t coins = 0;
    bool changed = false;
};

struct FocusRow {
    int day = 0;
    int64_t minutes = 0;
    nlohmann::json started_at;
    std::optional<std::string> habit_id;
    bool changed = false;
};

// A day's figures that aren't separate records: focus floors (what a
// device counted before the service kept its sessions) and app-lock totals.
struct DayRow {
    int64_t focus_min_floor = 0;
    int64_t focus_n_floor = 0;
    int64_t detox_min = 0;
    int64_t detox_tries = 0;
    bool changed = false;
};

struct SectionRow {
    nlohmann::json body = nlohmann::json::object();
    bool changed = false;
};

using TickKey = std::pair<std::string, int>; // habit id, day index

// What a batch works on: all of the user's habits and sections, and those
// ticks, focus sessions and days that its operations name (a key that is
// loaded but absent has no row yet).
struct Rows {
    std::map<std::string, HabitRow> habits;
    std::map<TickKey, TickRow> ticks;
    std::map<std::string, FocusRow> focus;
    std::map<int, DayRow> days;
    std::map<std::string, SectionRow> sections;

    std::vector<std::string> active_ids() const; // sorted
    int active_count() const;
};

// The operations ------------------------------------------------------------

struct Progress {
    int from = 0;
    Bitset bits{};
};

struct HabitCreate {
    std::string habit_id;
    nlohmann::json fields;
    Hlc hlc;
    std::optional<Progress> progress; // only inside habits.resolve
};
struct HabitEdit {
    std::string habit_id;
    nlohmann::json fields;
    Hlc hlc;
};
struct HabitArchive {
    std::string habit_id;
    Hlc hlc;
    std::string reason;
    std::optional<nlohmann::json> snapshot_fields;
    std::optional<Progress> snapshot_progress;
};
struct HabitRestore {
    std::string habit_id;
    Hlc hlc;
};
struct HabitTick {
    std::string habit_id;
    int day = 0;
    bool done = false;
    Hlc hlc;
    int64_t coins = 0;
};
struct FocusAdd {
    std::string session_id;
    int day = 0;
    int64_t minutes = 0;
    nlohmann::json started_at;
    std::optional<std::string> habit_id;
};
struct DetoxDay {
    std::map<int, std::pair<int64_t, int64_t>> days; // day → locked minutes, attempts
};
struct StreakSet {
    nlohmann::json record;
};
struct ProfileSet {
    nlohmann::json fields;
    Hlc hlc;
};
struct ProgressBackfill {
    std::map<std::string, Progress> habits;
    std::map<int, std::pair<int64_t, int64_t>> days; // day → focus minutes, sessions
};
struct HabitsResolve {
    std::string conflict_id;
    std::vector<std::string> keep;
    std::vector<HabitCreate> create;
    std::vector<HabitArchive> archive_local;
};

using OpData = std::variant<HabitCreate, HabitEdit, HabitArchive, HabitRestore, HabitTick, FocusAdd,
                            DetoxDay, StreakSet, ProfileSet, ProgressBackfill, HabitsResolve>;

struct Op {
    std::string op_id;
    std::string type;
    OpData data;
};

// What the checks found wrong, for the BAD_REQUEST answer.
struct BadOp {
    std::string op_id; // empty when the operation has none
    std::string message;
};

// Checks every operation of a batch and reads them all, or answers the
// first that is wrong. Operation clocks come back clamped to now + 60 s.
std::expected<std::vector<Op>, BadOp> read_batch(const nlohmann::json& ops, const Today& today);
// One operation on its own (a direct request), with the same checks.
std::expected<Op, BadOp> read_op(std::string_view op_id, std::string_view type,
                                 const nlohmann::json& data, const Today& today);

bool is_habit_id(std::string_view id);

// The keys whose rows a batch reads, beyond the habits and sections.
struct Needs {
    std::set<std::string> habits; // named by an operation, active or not
    std::map<std::string, std::pair<int, int>> tick_ranges; // habit → first and last day
    std::set<std::string> focus;
    std::set<int> days;
    std::set<std::string> op_ids;
};
Needs needs_of(const std::vector<Op>& ops);

// Applying ------------------------------------------------------------------

struct Outcome {
    nlohmann::json results = nlohmann::json::array(); // one per operation, in order
    // Results not stored before (by op id), to remember.
    std::vector<std::pair<std::string, nlohmann::json>> new_results;
    bool changed = false;      // some row changed: the seq moves on
    bool over_limit = false;   // a create met the active limit: the reply carries the conflict
};

// Applies `ops` in order to `rows`. `stored` holds the results remembered
// for op ids of the batch: such an operation answers its stored result and
// changes nothing. `clock` is the account's clock; it observes every
// operation's value.
Outcome apply_batch(Rows& rows, const std::vector<Op>& ops,
                    const std::map<std::string, nlohmann::json>& stored, const Today& today, Hlc& clock);

// The conflict an over-limit create answers, for the reply: {conflictId,
// seq, active: [{id}]}.
nlohmann::json conflict_of(const Rows& rows, int64_t seq);

// The merge of two day streak records: the one with the later
// lastActiveDay (or, on the same day, the higher current), with best the
// largest of both bests and the chosen current.
nlohmann::json merge_streak(const nlohmann::json& stored, const nlohmann::json& incoming);

} // namespace whiskly::server::sync
