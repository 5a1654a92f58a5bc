/*
 * Keeps each user's bean wallet: what was earned per day and device, claims, purchases, held
 * pieces and the room's layout, with a stored balance and a revision number. A changing request
 * goes through run(), which opens the wallet in a transaction, lets a rule lambda edit the shared
 * Work, then has save() work out the balance again and write the figures row. Helpers write their
 * own tables at once but change the figures only in memory, so nothing in them lasts until save().
 * A rule's refusal is an ordinary answer with a code, and the figures are still saved after it;
 * only a failed save turns the rule's answer into a failure. Reading the state takes a snapshot
 * instead and creates no wallet.
 */
#include "storage/wallet_store.hpp"

#include "storage/json_column.hpp"
#include "support/time_text.hpp"
#include "sync/encodings.hpp"
#include "wallet/catalog.hpp"

#include <algorithm>
#include <ranges>
#include <set>

namespace whiskly::server::storage {

using db::Params;
using nlohmann::json;
using wallet::Catalog;

namespace {

// The wallets row in memory. The defaults describe a wallet without a row, which read_state()
// reports as it stands, so they must agree with what open() inserts: balance and granted both at
// the starting beans, the rest 0 or unset.
struct Figures {
    int64_t rev = 0;
    int64_t balance = wallet_starting_beans;
    int64_t granted = wallet_starting_beans;
    int64_t archived = 0;
    int64_t bonus = 0;
    int64_t spent = 0;
    std::optional<int64_t> legacy;
    std::optional<std::string> imports;
    int64_t requests_kept = 0;
};

// read_figures() picks these columns by position, so a change of order here has to be made there
// too.
constexpr std::string_view figure_columns =
    "rev, balance, granted, archived_earned, bonus_earned, total_spent, legacy, imports, requests_kept";

// Nothing when the user has no wallet row yet: open() rules that out by inserting first, while
// read_state() falls back to the default Figures.
std::optional<Figures> read_figures(Transaction& t) {
    const auto rows = t.query("SELECT " + std::string(figure_columns) + " FROM wallets WHERE user_id = ?",
                              Params().add(t.user_id()));
    if (rows.empty())
        return std::nullopt;
    Figures f;
    f.rev = rows.integer(0, 0);
    f.balance = rows.integer(0, 1);
    f.granted = rows.integer(0, 2);
    f.archived = rows.integer(0, 3);
    f.bonus = rows.integer(0, 4);
    f.spent = rows.integer(0, 5);
    f.legacy = rows.optional_integer(0, 6);
    f.imports = rows.optional_text(0, 7);
    f.requests_kept = rows.integer(0, 8);
    return f;
}

// Sums the days still kept one by one, over the user's devices. Days already folded are in
// archived_earned instead, so a bean is counted in one place or the other. COALESCE makes a wallet
// without days give 0 rather than null.
int64_t counted_days(Transaction& t) {
    return t.query("SELECT COALESCE(SUM(beans), 0) FROM wallet_daily WHERE user_id = ?", Params().add(t.user_id()))
        .integer(0, 0);
}

// One request's work on the wallet: its figures as they are, and what the
// request changed.
struct Work {
    // A reference, like today below: a Work must not outlive the transaction callback it was
    // opened in.
    Transaction& t;
    Figures f;
    const sync::Today& today;
    // Names of the state's parts that changed, handed out in the answer. A set, so a request that
    // touches "economy" several times lists it once.
    std::set<std::string> sections;
    bool changed = false;

    // To be called for a change that devices should hear of: it is what makes save() move rev on.
    // A helper that finds nothing to do skips it, so a repeated request leaves rev alone.
    void touch(std::string section) {
        sections.insert(std::move(section));
        changed = true;
    }

    // The balance from the figures: what it must be after every change.
    Result<void> save() {
        // Worked out afresh instead of adjusted, so rules change only the parts. With 50 granted,
        // 70 in kept days, 200 archived, 30 bonus, legacy -20 and 130 spent, the balance is 200.
        // The days are summed in the table, so rows written earlier in this transaction count.
        f.balance = f.granted + counted_days(t) + f.archived + f.bonus + f.legacy.value_or(0) - f.spent;
        if (f.balance < 0)
            return failure("the wallet's balance would fall below 0");
        // Once per request, however many sections were touched.
        if (changed)
            ++f.rev;
        // Runs even when nothing changed, because remember() raises requests_kept without calling
        // touch(): a refused purchase has to store that counter though rev stays put.
        t.query("UPDATE wallets SET rev = ?, balance = ?, granted = ?, archived_earned = ?, bonus_earned = ?, "
                "total_spent = ?, legacy = ?, imports = ?, requests_kept = ? WHERE user_id = ?",
                Params()
                    .add(f.rev)
                    .add(f.balance)
                    .add(f.granted)
                    .add(f.archived)
                    .add(f.bonus)
                    .add(f.spent)
                    .add(f.legacy)
                    .add(f.imports)
                    .add(f.requests_kept)
                    .add(t.user_id()));
        return {};
    }

    // The changed flag, rev and sections here are those from before save(); run() sets them again
    // afterwards, so a rule need only get the result right.
    WalletAnswer answer(json result) {
        WalletAnswer a;
        a.result = std::move(result);
        a.changed = changed;
        a.rev = f.rev;
        a.sections.assign(sections.begin(), sections.end());
        return a;
    }
};

// The user's wallet, made when it is first needed, with its days too old
// to keep one by one folded into archived_earned.
Work open(Transaction& t, const sync::Today& today) {
    // The insert does nothing when the row exists, so the read after it finds a row either way and
    // its optional can be dereferenced.
    t.query("INSERT INTO wallets (user_id, rev, balance, granted, archived_earned, bonus_earned, total_spent, "
            "requests_kept) VALUES (?, 0, ?, ?, 0, 0, 0, 0) ON CONFLICT (user_id) DO NOTHING",
            Params().add(t.user_id()).add(wallet_starting_beans).add(wallet_starting_beans));
    Work work{t, *read_figures(t), today, {}, false};
    // The first day still kept, counted from today.now and not from today.day. If 60 days were
    // kept and now fell on day 20000, day 19940 would stay and day 19939 would be folded.
    const int oldest = sync::day_of_ms(today.now) - wallet_kept_days;
    const auto old = t.query("SELECT COALESCE(SUM(beans), 0), COUNT(*) FROM wallet_daily WHERE user_id = ? AND day < ?",
                             Params().add(t.user_id()).add(oldest));
    // Folding moves beans from the daily sum to archived, so the balance stays the same and the
    // figures just read remain right for a rule that checks it. It still counts as a change, since
    // the state's economy looks different, and so moves rev even if the rule then refuses.
    if (old.integer(0, 1) > 0) {
        work.f.archived += old.integer(0, 0);
        t.query("DELETE FROM wallet_daily WHERE user_id = ? AND day < ?", Params().add(t.user_id()).add(oldest));
        work.touch("economy");
    }
    return work;
}

// A session that isn't found under this user gives "unknown". Such requests share that one name,
// and so one running total per day in count_day().
std::string device_of(Transaction& t, std::string_view session_id) {
    const auto rows = t.query("SELECT device_id FROM sessions WHERE id = ? AND user_id = ?",
                              Params().add(session_id).add(t.user_id()));
    return rows.empty() ? std::string("unknown") : rows.text(0, 0);
}

// Adds what `device`'s total of `day` is above what it added before,
// within what the day's cap leaves: a total sent again adds nothing.
int64_t count_day(Work& w, const std::string& device, int day, int64_t total) {
    const auto rows = w.t.query("SELECT device, beans FROM wallet_daily WHERE user_id = ? AND day = ?",
                                Params().add(w.t.user_id()).add(day));
    // day_total covers the user's devices together, this one included; mine is what this device
    // has been credited so far, which can be less than the total it sent if the cap cut it.
    int64_t day_total = 0, mine = 0;
    for (int r = 0; r < rows.size(); ++r) {
        day_total += rows.integer(r, 1);
        if (rows.text(r, 0) == device)
            mine = rows.integer(r, 1);
    }
    // Were the cap 100, with 30 credited to this device and 50 to another, a new total of 45 would
    // add min(20, 15) = 15, and a total of 60 would add min(20, 30) = 20. A total below what was
    // credited gives a negative number, which becomes 0: beans are not taken back.
    const int64_t add =
        std::max<int64_t>(0, std::min(wallet_daily_cap - day_total, std::min(total, wallet_daily_cap) - mine));
    if (add > 0) {
        // Stores the device's new credited total, not the increase, so the next call compares
        // against the right number.
        w.t.query("INSERT INTO wallet_daily (user_id, day, device, beans) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (user_id, day, device) DO UPDATE SET beans = excluded.beans",
                  Params().add(w.t.user_id()).add(day).add(device).add(mine + add));
        w.touch("economy");
    }
    return add;
}

// Writes only when the date differs from the stored one, so further requests from a device on the
// same day don't move rev. A differing date replaces the stored one whichever of them is later.
void note_sync_date(Work& w, const std::string& device, int day) {
    const std::string key = sync::day_key(day);
    const auto rows = w.t.query("SELECT last_sync_date FROM wallet_devices WHERE user_id = ? AND device = ?",
                                Params().add(w.t.user_id()).add(device));
    if (!rows.empty() && rows.text(0, 0) == key)
        return;
    w.t.query("INSERT INTO wallet_devices (user_id, device, last_sync_date) VALUES (?, ?, ?) "
              "ON CONFLICT (user_id, device) DO UPDATE SET last_sync_date = excluded.last_sync_date",
              Params().add(w.t.user_id()).add(device).add(key));
    w.touch("devices");
}

// A row is enough; its count isn't looked at.
bool owns(Transaction& t, std::string_view item) {
    return !t.query("SELECT 1 FROM wallet_inventory WHERE user_id = ? AND item = ?", Params().add(t.user_id()).add(item))
                .empty();
}

// A piece already held keeps its first count and acquired_at, and no section is touched, so
// granting it twice has no effect.
void add_item(Work& w, const std::string& item, int64_t count, const std::string& acquired_at) {
    const auto added = w.t.query("INSERT INTO wallet_inventory (user_id, item, count, acquired_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (user_id, item) DO NOTHING",
                                 Params().add(w.t.user_id()).add(item).add(count).add(acquired_at));
    if (added.changed() > 0)
        w.touch("inventory");
}

// The row written when a bonus was paid doubles as the proof that it was. For milestones the key
// is the keepsake's, and a row there is also what lets its pieces be claimed.
bool claimed(Transaction& t, std::string_view kind, std::string_view key) {
    return !t.query("SELECT 1 FROM wallet_bonuses WHERE user_id = ? AND kind = ? AND key = ?",
                    Params().add(t.user_id()).add(kind).add(key))
                .empty();
}

// Why a claim was turned down. claim() makes an answer of it, while bootstrap() drops it and goes
// on with the next bonus.
struct Refusal {
    std::string code;
    std::string message;
};

std::unexpected<Refusal> refused(std::string message) {
    return std::unexpected(Refusal{"CLAIM_REFUSED", std::move(message)});
}

// The claim's rules; the answer {status, paid}.
std::expected<json, Refusal> apply_claim(Work& w, const ClaimRequest& claim) {
    const Catalog& catalog = Catalog::built_in();
    // One day past today.day is still accepted, so a claim dated tomorrow passes and one dated the
    // day after is refused.
    const int latest = w.today.day + 1;
    const auto done = [] { return json{{"status", "already_done"}, {"paid", 0}}; };
    switch (claim.kind) {
    case ClaimKind::Milestone: {
        const auto* keepsake = catalog.keepsake(claim.key);
        if (!keepsake)
            return refused("There is no such keepsake.");
        // Asked before the day is checked, so a claim sent again gets "already_done" even if its
        // day is absent or out of range.
        if (claimed(w.t, "milestone", claim.key))
            return done();
        if (!claim.day || *claim.day > latest)
            return refused("A keepsake can't be found on a day still to come.");
        // Both ends of the event are included. A keepsake with a from must have a to as well,
        // since to is read without a check of its own.
        if (keepsake->from && (*claim.day < *keepsake->from || *claim.day > *keepsake->to))
            return refused("This keepsake can only be found during its event.");
        w.t.query("INSERT INTO wallet_bonuses (user_id, kind, key, day, beans) VALUES (?, 'milestone', ?, ?, ?)",
                  Params().add(w.t.user_id()).add(claim.key).add(sync::day_key(*claim.day)).add(keepsake->beans));
        w.f.bonus += keepsake->beans;
        w.touch("economy");
        // The pieces it comes with are the account's from now on, on every device.
        for (const auto& item : keepsake->unlocks)
            add_item(w, item, 1, iso_time(w.today.now));
        return json{{"status", "ok"}, {"paid", keepsake->beans}};
    }
    case ClaimKind::FloorBribe: {
        const auto rows = w.t.query("SELECT key, day FROM wallet_bonuses WHERE user_id = ? AND kind = 'floor-bribe'",
                                    Params().add(w.t.user_id()));
        // Rounds are paid strictly in order, so the number of rows is also the last round paid.
        int paid = rows.size();
        std::string last;
        for (int r = 0; r < rows.size(); ++r)
            last = std::max(last, rows.text(r, 1));
        // With two rounds paid, 1 and 2 answer "already_done", 3 is open, and 4 is refused.
        if (claim.round >= 1 && claim.round <= paid)
            return done();
        if (claim.round != paid + 1 || claim.round > 3)
            return refused("The floor has no such round open.");
        // The day must come after that of the last paid round; the same day is refused too. The
        // days are compared as text, which relies on day_key() giving keys that sort in day order.
        if (!claim.day || *claim.day > latest || (!last.empty() && sync::day_key(*claim.day) <= last))
            return refused("The floor pays one round a day.");
        // Round 1 reads entry 0. The checks above hold the round between 1 and 3, which keeps the
        // index within 0 to 2.
        const int64_t beans = floor_bribe_beans[claim.round - 1];
        w.t.query("INSERT INTO wallet_bonuses (user_id, kind, key, day, beans) VALUES (?, 'floor-bribe', ?, ?, ?)",
                  Params().add(w.t.user_id()).add(std::to_string(claim.round)).add(sync::day_key(*claim.day)).add(beans));
        w.f.bonus += beans;
        w.touch("economy");
        return json{{"status", "ok"}, {"paid", beans}};
    }
    case ClaimKind::Item: {
        const auto* item = catalog.item(claim.key);
        // The piece must name a keepsake and that keepsake must already be claimed here. This
        // gives an account a piece that the milestone claim didn't add, for instance one tied to
        // the keepsake but not among its unlocks.
        if (!item || !item->keepsake || !claimed(w.t, "milestone", *item->keepsake))
            return refused("Only a piece that comes with a keepsake found on this account can be claimed.");
        if (owns(w.t, claim.key))
            return done();
        add_item(w, claim.key, 1, iso_time(w.today.now));
        return json{{"status", "ok"}, {"paid", 0}};
    }
    }
    return refused("There is no such claim.");
}

// A request id's first answer, kept as {result} or {code, message, extra}.
struct Remembered {
    std::string fingerprint;
    json answer;
};

std::optional<Remembered> remembered(Transaction& t, std::string_view id) {
    const auto rows = t.query("SELECT fingerprint, answer FROM wallet_requests WHERE user_id = ? AND id = ?",
                              Params().add(t.user_id()).add(id));
    if (rows.empty())
        return std::nullopt;
    return Remembered{rows.text(0, 0), parse(rows.text(0, 1), json())};
}

// n is a running number that never goes down, not the count of rows held. Were 200 requests
// remembered, number 201 would delete those up to 1 and leave 2 to 201. The new counter reaches
// the table only through save().
void remember(Work& w, std::string_view id, std::string_view fingerprint, const json& answer) {
    const int64_t n = ++w.f.requests_kept;
    w.t.query("INSERT INTO wallet_requests (user_id, id, fingerprint, answer, n) VALUES (?, ?, ?, ?, ?)",
              Params().add(w.t.user_id()).add(id).add(fingerprint).add(dump(answer)).add(n));
    if (n > wallet_remembered_requests)
        w.t.query("DELETE FROM wallet_requests WHERE user_id = ? AND n <= ?",
                  Params().add(w.t.user_id()).add(n - wallet_remembered_requests));
}

// Gives back the first answer with the wallet's present rev, not the one of that time. The
// "result" key alone tells a success from a refusal, so remembered_form() must write it for
// successes only.
WalletAnswer replay(const Remembered& known, int64_t rev) {
    WalletAnswer a;
    a.rev = rev;
    if (known.answer.contains("result")) {
        a.result = known.answer["result"];
    } else {
        a.code = known.answer.value("code", "INTERNAL");
        a.message = known.answer.value("message", "");
        a.extra = known.answer.value("extra", json());
    }
    return a;
}

WalletAnswer refusal_answer(Work& w, std::string code, std::string message, json extra = nullptr) {
    WalletAnswer a = w.answer(json::object());
    a.code = std::move(code);
    a.message = std::move(message);
    a.extra = std::move(extra);
    return a;
}

// The counterpart of replay(): an empty code means success. A null extra is left out, and replay()
// reads its absence as null again.
json remembered_form(const WalletAnswer& a) {
    if (a.code.empty())
        return {{"result", a.result}};
    json kept = {{"code", a.code}, {"message", a.message}};
    if (!a.extra.is_null())
        kept["extra"] = a.extra;
    return kept;
}

// Whether `value` may stand in `key` of the room: a piece or theme the
// account holds, or none where the layer allows it.
bool may_place(Transaction& t, const std::string& key, const std::optional<std::string>& value) {
    // No value at all is allowed for every key; it is a different case from the text "none" below.
    if (!value)
        return true;
    const Catalog& catalog = Catalog::built_in();
    if (key == "theme") {
        const auto* theme = catalog.item(*value);
        if (!theme || !theme->theme)
            return false;
        // A theme priced 0 can be used without an inventory row. One without a price, or with a
        // higher one, has to be owned.
        return (theme->price && *theme->price == 0) || owns(t, *value);
    }
    if (*value == "none")
        return wallet::take_out_layer(key);
    // Inventory ids join layer and piece, so key "rug" with value "blue" asks for the item
    // "rug@blue".
    return owns(t, key + "@" + *value);
}

Result<json> read_state(Transaction& t) {
    const std::optional<Figures> stored = read_figures(t);
    // The balance is the stored one, as save() left it. Days past the keeping limit stay listed
    // one by one until the next changing request opens the wallet and folds them.
    const Figures f = stored.value_or(Figures{});
    json devices = json::object();
    for (const auto rows = t.query("SELECT device, last_sync_date FROM wallet_devices WHERE user_id = ?",
                                   Params().add(t.user_id()));
         const int r : std::views::iota(0, rows.size()))
        devices[rows.text(r, 0)] = {{"lastSyncDate", rows.text(r, 1)}};
    json daily = json::object(), by_device = json::object();
    for (const auto rows = t.query("SELECT day, device, beans FROM wallet_daily WHERE user_id = ? ORDER BY day",
                                   Params().add(t.user_id()));
         const int r : std::views::iota(0, rows.size())) {
        const std::string day = sync::day_key(static_cast<int>(rows.integer(r, 0)));
        // One row per device is added into the day's sum: 30 from one and 15 from another give 45
        // here, while by_device keeps the two apart.
        daily[day] = daily.value(day, int64_t{0}) + rows.integer(r, 2);
        by_device[day][rows.text(r, 1)] = rows.integer(r, 2);
    }
    // Floor days go into a bare list in round order. Sorting by key as text is enough for that,
    // since the rounds are the single digits 1 to 3.
    json milestones = json::object(), floor = json::array();
    for (const auto rows = t.query("SELECT kind, key, day FROM wallet_bonuses WHERE user_id = ? ORDER BY kind, key",
                                   Params().add(t.user_id()));
         const int r : std::views::iota(0, rows.size())) {
        if (rows.text(r, 0) == "milestone")
            milestones[rows.text(r, 1)] = rows.text(r, 2);
        else
            floor.push_back(rows.text(r, 2));
    }
    json inventory = json::object();
    for (const auto rows = t.query("SELECT item, count, acquired_at FROM wallet_inventory WHERE user_id = ?",
                                   Params().add(t.user_id()));
         const int r : std::views::iota(0, rows.size()))
        inventory[rows.text(r, 0)] = {{"count", rows.integer(r, 1)}, {"acquiredAt", rows.text(r, 2)}};
    json room = json::object();
    for (const auto rows = t.query("SELECT key, value, hlc FROM wallet_room WHERE user_id = ?", Params().add(t.user_id()));
         const int r : std::views::iota(0, rows.size())) {
        const auto value = rows.optional_text(r, 1);
        room[rows.text(r, 0)] = {{"value", value ? json(*value) : json()}, {"hlc", rows.text(r, 2)}};
    }
    json economy = {{"balance", f.balance},
                    {"dailyEarned", daily},
                    {"dailyByDevice", by_device},
                    {"archivedEarned", f.archived},
                    {"bonusEarned", f.bonus},
                    {"granted", f.granted},
                    {"totalSpent", f.spent},
                    {"bonusesClaimed", {{"milestones", milestones}, {"floorBribes", floor}}}};
    if (f.legacy)
        economy["legacy"] = *f.legacy;
    if (f.imports)
        economy["imports"] = parse(*f.imports, json());
    return json{{"userId", t.user_id()},
                {"rev", f.rev},
                {"devices", devices},
                {"economy", economy},
                {"inventory", inventory},
                {"room", room}};
}

// Runs one request: opens the wallet, applies `rule`, and saves the
// figures when the rule didn't fail.
template <class Rule>
Result<WalletAnswer> run(Storage& storage, std::string_view user_id, const sync::Today& today, Rule&& rule) {
    // The rule has no failure of its own to return: it answers, perhaps with a refusal code, and
    // save() then decides whether the request goes through.
    return storage.transact(user_id, [&](Transaction& t) -> Result<WalletAnswer> {
        Work w = open(t, today);
        WalletAnswer a = rule(w);
        if (auto saved = w.save(); !saved)
            return failure(saved.error());
        // Set again because save() may have moved rev on, and because a replayed answer carries
        // nothing about what open() folded in this request.
        a.changed = w.changed;
        a.rev = w.f.rev;
        a.sections.assign(w.sections.begin(), w.sections.end());
        return a;
    });
}

} // namespace

Result<WalletAnswer> WalletStore::earn(std::string_view user_id, std::string_view session_id,
                                       const EarnRequest& request, const sync::Today& today) {
    return run(storage_, user_id, today, [&](Work& w) {
        const std::string device = device_of(w.t, session_id);
        json added = json::object();
        // Only days that gained beans are listed. The same totals sent again give an empty "added"
        // and still status "ok", so a device can repeat the request after losing an answer.
        for (const auto& [day, total] : request.days)
            if (const int64_t add = count_day(w, device, day, total); add > 0)
                added[sync::day_key(day)] = add;
        note_sync_date(w, device, request.client_today);
        return w.answer({{"status", "ok"}, {"added", added}});
    });
}

// A claim needs no memory of its request id: what it pays is kept as the
// claim itself, so one sent again answers "already_done". Only purchases
// take places among the remembered requests, which a round of many claims
// would otherwise push out.
Result<WalletAnswer> WalletStore::claim(std::string_view user_id, std::string_view request_id,
                                        const ClaimRequest& request, const sync::Today& today) {
    return run(storage_, user_id, today, [&](Work& w) {
        auto outcome = apply_claim(w, request);
        return outcome ? w.answer(*outcome) : refusal_answer(w, outcome.error().code, outcome.error().message);
    });
}

Result<WalletAnswer> WalletStore::purchase(std::string_view user_id, std::string_view request_id,
                                           const PurchaseRequest& request, const sync::Today& today) {
    return run(storage_, user_id, today, [&](Work& w) {
        // The expected price isn't part of it: the same id and item with another price replays the
        // first answer.
        const std::string fingerprint = "purchase:" + request.item;
        if (const auto known = remembered(w.t, request_id)) {
            // This refusal isn't remembered, so the id keeps the answer of its first purchase.
            if (known->fingerprint != fingerprint)
                return refusal_answer(w, "REQUEST_ID_REUSED", "This request id was used for another purchase.");
            return replay(*known, w.f.rev);
        }
        const auto decide = [&]() -> WalletAnswer {
            const auto* item = Catalog::built_in().item(request.item);
            if (!item)
                return refusal_answer(w, "ITEM_NOT_FOUND", "There is no such piece.");
            if (!item->live || !item->shop || !item->price)
                return refusal_answer(w, "ITEM_UNAVAILABLE", "This can't be bought right now.");
            if (owns(w.t, request.item))
                return refusal_answer(w, "ALREADY_OWNED", "Already yours.");
            const int64_t price = *item->price;
            // The buyer must have named the current price, so that nobody is charged an amount
            // they weren't shown. The answer carries the right price for a new try.
            if (request.expected_price != price)
                return refusal_answer(w, "PRICE_CHANGED", "The price just changed.", {{"price", price}});
            // The balance is still the one from opening, which holds because nothing before this
            // changes a figure that counts towards it. With 30 beans and a price of 45, shortBy is
            // 15.
            if (w.f.balance < price)
                return refusal_answer(w, "INSUFFICIENT_BALANCE", "Not enough beans.", {{"shortBy", price - w.f.balance}});
            // Raises only the spent figure; save() takes it off the balance.
            w.f.spent += price;
            w.touch("economy");
            add_item(w, request.item, 1, iso_time(w.today.now));
            return w.answer({{"status", "ok"}, {"charged", price}});
        };
        WalletAnswer a = decide();
        // Refusals are kept as well, so a purchase refused for too few beans stays refused under
        // that id, and trying again after earning more needs a new one.
        remember(w, request_id, fingerprint, remembered_form(a));
        return a;
    });
}

Result<WalletAnswer> WalletStore::room_set(std::string_view user_id, const RoomSetRequest& request,
                                           const sync::Today& today) {
    return run(storage_, user_id, today, [&](Work& w) {
        if (!may_place(w.t, request.key, request.value))
            return refusal_answer(w, "NOT_OWNED", "That piece isn't yours yet.");
        const std::string hlc = sync::format_hlc(request.hlc);
        const auto rows = w.t.query("SELECT hlc FROM wallet_room WHERE user_id = ? AND key = ?",
                                    Params().add(w.t.user_id()).add(request.key));
        // The later stamp wins whatever order requests arrive in, and an equal stamp is the same
        // change sent again. The stamps are compared as text, so format_hlc() has to give text
        // that sorts in time order.
        if (!rows.empty() && rows.text(0, 0) >= hlc)
            return w.answer({{"status", "already_done"}});
        // An emptied place keeps its row with a null value. Without the row its stamp would be
        // gone, and an older change arriving late could put the piece back.
        w.t.query("INSERT INTO wallet_room (user_id, key, value, hlc) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value, hlc = excluded.hlc",
                  Params().add(w.t.user_id()).add(request.key).add(request.value).add(hlc));
        w.touch("room");
        return w.answer({{"status", "ok"}});
    });
}

Result<WalletAnswer> WalletStore::bootstrap(std::string_view user_id, std::string_view session_id,
                                            const BootstrapRequest& request, const sync::Today& today) {
    return run(storage_, user_id, today, [&](Work& w) {
        // Only a wallet nothing has happened to yet takes a device's past.
        if (w.f.rev > 0 || w.changed || w.f.legacy)
            return w.answer({{"applied", false}});
        const std::string device = device_of(w.t, session_id);
        for (const auto& [day, total] : request.days)
            count_day(w, device, day, total);
        note_sync_date(w, device, today.day);
        std::vector<ClaimRequest> bonuses = request.bonuses;
        // Floor rounds are paid in their order.
        const auto order = [](const ClaimRequest& c) { return c.kind == ClaimKind::FloorBribe ? c.round : 0; };
        // Other claims give 0 and so come first, then rounds 1, 2, 3, with ties left in the order
        // sent. Unsorted, a round 2 ahead of round 1 would be refused, as apply_claim() takes only
        // the next round.
        std::stable_sort(bonuses.begin(), bonuses.end(),
                         [&](const ClaimRequest& a, const ClaimRequest& b) { return order(a) < order(b); });
        // A bonus that is refused or already claimed is passed over, so one bad entry doesn't stop
        // the rest.
        for (const auto& bonus : bonuses)
            (void)apply_claim(w, bonus);
        // Items the catalog doesn't know are skipped. This has to come before the room, because
        // may_place() looks for the pieces in the inventory.
        for (const auto& [item, entry] : request.items)
            if (const auto* known = Catalog::built_in().item(item)) {
                const auto added = w.t.query(
                    "INSERT INTO wallet_inventory (user_id, item, count, acquired_at) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT (user_id, item) DO NOTHING",
                    Params().add(w.t.user_id()).add(known->id).add(entry.first).add(entry.second));
                if (added.changed() > 0)
                    w.touch("inventory");
            }
        // One stamp of the present moment for the whole room, so a room change with a later stamp
        // replaces what was brought over.
        const std::string hlc = sync::format_hlc(sync::Hlc{today.now, 0, std::string(sync::migration_node)});
        for (const auto& [key, value] : request.room)
            if (may_place(w.t, key, value)) {
                w.t.query("INSERT INTO wallet_room (user_id, key, value, hlc) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (user_id, key) DO NOTHING",
                          Params().add(w.t.user_id()).add(key).add(value).add(hlc));
                w.touch("room");
            }
        // The device's own count of its beans is believed only as far as
        // the service's bookkeeping of them goes: a bootstrap can lower the
        // balance, never raise it.
        const int64_t earned = w.f.granted + counted_days(w.t) + w.f.archived + w.f.bonus - w.f.spent;
        w.f.legacy = std::min(request.coins, earned) - earned;
        w.f.imports = dump(request.asked);
        // Moves rev above 0 even when the device brought nothing, so a second bootstrap answers
        // applied false.
        w.touch("economy");
        return w.answer({{"applied", true}});
    });
}

// Works for a user without a wallet row, who is shown rev 0 and the starting beans.
Result<json> WalletStore::state(std::string_view user_id) {
    return storage_.snapshot(user_id, [](Transaction& t) { return read_state(t); });
}

} // namespace whiskly::server::storage
