/*
 * Serves a user's wallet: its requests, its parts of a join's reply and its change feed. A request
 * handler checks the JSON, builds a typed request and hands it to a store; for the wallet's own
 * changes, answer() then announces what changed and turns the outcome into a reply or an error.
 * Profile changes go through the habit sync's store and event instead. The rev kept in each
 * socket's numbers ties reads and pushes together: a snapshot, a join or a patch sets it, and the
 * change feed compares with it to decide whether to send a patch and how much of it.
 */
#include "wallet/service.hpp"

#include "api/fields.hpp"
#include "storage/sync_store.hpp"
#include "storage/wallet_store.hpp"
#include "sync/encodings.hpp"
#include "sync/hlc.hpp"
#include "sync/rules.hpp"
#include "sync/service.hpp"
#include "support/time_text.hpp"
#include "wallet/catalog.hpp"

#include <algorithm>

#include <memory>

namespace whiskly::server::wallet {

using nlohmann::json;
using api::member;
using realtime::OpContext;
using realtime::OpError;
using realtime::OpResult;
using realtime::Sends;
using realtime::bad_request;
using storage::ClaimKind;
using storage::ClaimRequest;
using storage::WalletAnswer;

namespace {

// The rev a socket was last sent, among its remembered numbers.
constexpr std::string_view rev_key = "wallet.rev";
// patch() looks these names up in the store's state and matches them with the names in an event,
// so the spelling must agree in all three places.
constexpr std::string_view all_sections[] = {"devices", "economy", "inventory", "room"};

// These caps on entries are tested before the loops that read them, so an oversized request is
// refused without being walked through.
constexpr size_t max_days = 64;
constexpr size_t max_bonuses = 64;
constexpr size_t max_bootstrap_items = 500;
constexpr int64_t max_item_count = 99;
// Far above any real total, far below where sums could overflow.
constexpr int64_t max_amount = 1'000'000'000;
// How far ahead of the service's clock a device's time may lie. Later times are lowered to this
// limit, not refused.
constexpr int64_t max_drift_ms = sync::server_max_drift_ms;

// What a request's checks found wrong.
struct Bad {
    // For a claim this text reaches the client. For a bootstrap it is dropped, and the reply says
    // only that it wasn't applied.
    std::string message;
};

// Accepts JSON integers from 0 to `max`; 5.0 is a float and fails. Unsigned values are compared as
// unsigned first, because 18446744073709551615 read as int64_t would turn into -1. After a pass
// the value fits get<int64_t>().
bool whole(const json& value, int64_t max = max_amount) {
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(max);
    return value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= max;
}

// Empty text passes, so a caller that needs at least one character tests for that itself.
bool word_characters(std::string_view text, std::string_view extra) {
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || extra.find(c) != std::string_view::npos))
            return false;
    return true;
}

// The type test comes first because get<std::string>() throws on other types. The same order is
// kept in the checks below.
bool keepsake_id(const json& value) {
    return value.is_string() && !value.get<std::string>().empty() && value.get<std::string>().size() <= 48 &&
           word_characters(value.get<std::string>(), "");
}

// Checks the form only, not whether the catalogue has the item. With '@' and '-' allowed,
// "desk@oak-dark" passes here but not as a keepsake id.
bool item_id(const json& value) {
    return value.is_string() && !value.get<std::string>().empty() && value.get<std::string>().size() <= 64 &&
           word_characters(value.get<std::string>(), "@-");
}

// Empty both for a value that isn't a string and for text that isn't a day, so callers give one
// message for the two.
std::optional<int> day_of(const json& value) {
    return value.is_string() ? sync::day_index(value.get<std::string>()) : std::nullopt;
}

// A claim as "claim" sends it, or as a bootstrap lists a pending bonus.
std::expected<ClaimRequest, Bad> read_claim(std::string_view kind, const json* key, const json* day) {
    // A null `key` or `day` means the member was missing. A milestone or an item fills `key`, a
    // floor bribe fills `round`, and the fields a kind doesn't use keep their defaults.
    ClaimRequest claim;
    if (kind == "milestone") {
        if (!key || !keepsake_id(*key))
            return std::unexpected(Bad{"\"key\" must be a keepsake id."});
        claim.kind = ClaimKind::Milestone;
        claim.key = key->get<std::string>();
    } else if (kind == "floor-bribe") {
        // whole() limits the round to 1000 and makes sure it is an integer; it lets 0 through,
        // which the second test then refuses.
        if (!key || !whole(*key, 1000) || key->get<int64_t>() < 1)
            return std::unexpected(Bad{"\"key\" must be a round from 1."});
        claim.kind = ClaimKind::FloorBribe;
        claim.round = static_cast<int>(key->get<int64_t>());
    } else if (kind == "item") {
        if (!key || !item_id(*key))
            return std::unexpected(Bad{"\"key\" must be an item id."});
        claim.kind = ClaimKind::Item;
        claim.key = key->get<std::string>();
        // Leaves before the day is read: an item claim needs no day, and one that was sent is
        // ignored.
        return claim;
    } else {
        return std::unexpected(Bad{"\"kind\" must be \"milestone\", \"floor-bribe\" or \"item\"."});
    }
    // Only the day's form is checked here, not how far it lies from today.
    claim.day = day ? day_of(*day) : std::nullopt;
    if (!claim.day)
        return std::unexpected(Bad{"\"day\" must be a day."});
    return claim;
}

std::optional<std::string> theme_id(const json& value) {
    if (!value.is_string())
        return std::nullopt;
    // Pieces and themes share the catalogue's map, so a known id may still be a piece; the `theme`
    // flag tells them apart.
    const auto* item = Catalog::built_in().item(value.get<std::string>());
    if (!item || !item->theme)
        return std::nullopt;
    return value.get<std::string>();
}

// One instance serves all users; the rev a socket was last sent stays with the socket. Both stores
// work on the same storage: one for the wallet, one for the profile section of the habit sync.
class Service {
public:
    explicit Service(const realtime::Features& features)
        : store_(features.storage), sync_(features.storage), bus_(features.bus), clock_(features.clock),
          log_(features.log) {}

    // Uses the habit sync's rule, so both services agree on a request's day.
    sync::Today today(const OpContext& context) const { return sync::request_today(context, clock_()); }

    OpResult earn(const OpContext& c, const json& data) {
        const json* days = member(data, "days");
        if (!days || !days->is_object() || days->size() > max_days)
            return bad_request("\"days\" must map at most 64 days to beans.", c.op_id);
        const sync::Today now = today(c);
        const json* client = member(data, "clientToday");
        const auto client_day = client ? day_of(*client) : std::nullopt;
        const int utc = sync::day_of_ms(now.now);
        // The device's day comes from this request, not from its join. A day more than one off the
        // UTC date is refused, where request_today() would quietly use the UTC date.
        if (!client_day || *client_day < utc - 1 || *client_day > utc + 1)
            return bad_request("\"clientToday\" must be today's day.", c.op_id);
        storage::EarnRequest request;
        request.client_today = *client_day;
        // One bad entry refuses the whole request, since the store is called only after the loop.
        for (const auto& [key, total] : days->items()) {
            const auto day = sync::day_index(key);
            // Both ends are included: for a client day of 20000 the last day taken is 20001, and
            // the first is 20000 less wallet_backfill_days.
            if (!day || *day < *client_day - storage::wallet_backfill_days || *day > *client_day + 1)
                return bad_request("\"days\" may only hold the last 60 days.", c.op_id);
            if (!whole(total))
                return bad_request("A day's beans must be a whole number from 0.", c.op_id);
            request.days[*day] = total.get<int64_t>();
        }
        // The store gets the day checked above, which can differ from the one the socket joined
        // with.
        return answer(c, store_.earn(c.user_id, c.session_id, request, {*client_day, now.now}));
    }

    OpResult claim(const OpContext& c, const json& data) {
        const json* kind = member(data, "kind");
        if (!kind || !kind->is_string())
            return bad_request("\"kind\" must be \"milestone\", \"floor-bribe\" or \"item\".", c.op_id);
        // read_claim() takes a view of this temporary string. The string lives until the call is
        // done, and the claim keeps copies of what it needs. Unknown kinds are refused there.
        auto request = read_claim(kind->get<std::string>(), member(data, "key"), member(data, "day"));
        if (!request)
            return bad_request(request.error().message, c.op_id);
        return answer(c, store_.claim(c.user_id, c.op_id, *request, today(c)));
    }

    OpResult purchase(const OpContext& c, const json& data) {
        const json* item = member(data, "itemId");
        if (!item || !item_id(*item))
            return bad_request("\"itemId\" must be an item id.", c.op_id);
        // 0 passes, as a free theme costs that. The price isn't compared with the catalogue here;
        // it goes to the store with the item id.
        const json* price = member(data, "expectedPrice");
        if (!price || !whole(*price))
            return bad_request("\"expectedPrice\" must be a whole number of beans.", c.op_id);
        return answer(c, store_.purchase(c.user_id, c.op_id, {item->get<std::string>(), price->get<int64_t>()}, today(c)));
    }

    OpResult room_set(const OpContext& c, const json& data) {
        const json* key = member(data, "key");
        // The key must be known to the catalogue, while the value below is checked for its form
        // only.
        if (!key || !key->is_string() || (key->get<std::string>() != "theme" && !Catalog::built_in().layer(key->get<std::string>())))
            return bad_request("\"key\" must be a layer or \"theme\".", c.op_id);
        // A missing value is refused, but an explicit null is a valid choice and reaches the store
        // as an empty optional.
        const json* value = member(data, "value");
        // '@' isn't among the allowed characters, so a full item id such as "desk@oak" is refused,
        // while "oak" passes.
        if (!value || !(value->is_null() || (value->is_string() && !value->get<std::string>().empty() &&
                                             value->get<std::string>().size() <= 48 &&
                                             word_characters(value->get<std::string>(), "-"))))
            return bad_request("\"value\" must be a piece, a theme or null.", c.op_id);
        // "none" has the form of a piece's name and would pass the check above, so it needs its
        // own rule. The theme can't be "none", and neither can a layer that take_out_layer()
        // doesn't list.
        if (value->is_string() && value->get<std::string>() == "none" &&
            (key->get<std::string>() == "theme" || !take_out_layer(key->get<std::string>())))
            return bad_request("This layer can't be left empty.", c.op_id);
        const json* hlc = member(data, "hlc");
        const auto clock = hlc && hlc->is_string() ? sync::parse_hlc(hlc->get<std::string>()) : std::nullopt;
        if (!clock)
            return bad_request("\"hlc\" must be a clock value.", c.op_id);
        // Read once, so the limit for the clock and the time given to the store are the same. A
        // device whose clock runs far ahead would otherwise win over later changes until real time
        // caught up.
        const sync::Today now = today(c);
        storage::RoomSetRequest request{key->get<std::string>(),
                                        value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt,
                                        sync::clamp_wall(*clock, now.now + max_drift_ms)};
        return answer(c, store_.room_set(c.user_id, request, now));
    }

    // The cat's name and the room's theme live in the habit sync's
    // "profile" section, where every device reads them; each change is
    // stamped with the time the device gives, as the service's own clock
    // value, so the newer one wins per field.
    OpResult profile_set(const OpContext& c, const json& data) {
        const json* fields = member(data, "fields");
        if (!fields || !fields->is_object())
            return bad_request("\"fields\" must be an object.", c.op_id);
        // Collects just the two known fields; other keys are ignored. With neither present, the
        // empty object still goes to the store.
        json chosen = json::object();
        if (const json* name = member(*fields, "catName")) {
            // Counts characters, not bytes, so a name of 12 characters passes even when each takes
            // several bytes. A name made of blanks is refused although its length fits.
            if (!name->is_string() || api::character_count(name->get<std::string>()) < 1 ||
                api::character_count(name->get<std::string>()) > 12 || api::is_blank(name->get<std::string>()))
                return bad_request("\"fields.catName\" must have 1 to 12 characters.", c.op_id);
            chosen["catName"] = *name;
        }
        if (const json* theme = member(*fields, "theme")) {
            if (!theme_id(*theme))
                return bad_request("\"fields.theme\" must be a theme.", c.op_id);
            chosen["theme"] = *theme;
        }
        const json* at = member(data, "at");
        // Needs its own limit: a present-day time in milliseconds, about 1,700,000,000,000, is far
        // above the default of 1,000,000,000.
        if (!at || !whole(*at, sync::max_wall))
            return bad_request("\"at\" must be a time in milliseconds.", c.op_id);
        const sync::Today now = today(c);
        // A time in the past is kept as given, so a change made offline competes with the time it
        // was made at. Only times too far ahead are lowered.
        const int64_t wall = std::min(at->get<int64_t>(), now.now + max_drift_ms);
        // Built directly and not through read_op(), so the checks above take the place of that
        // function's.
        sync::Op op{std::string(c.op_id), "profile.set",
                    sync::ProfileSet{chosen, sync::Hlc{wall, 0, std::string(sync::server_node)}}};
        auto applied = sync_.apply(c.user_id, {op}, {now.day, now.now});
        if (!applied) {
            log("writing the profile failed: " + applied.error());
            return realtime::store_unavailable();
        }
        if (applied->changed) {
            // This is the habit sync's event with its seq, not the wallet's with a rev, so devices
            // receive the change as a "delta" and not as a "patch".
            const realtime::Event event{std::string(c.user_id), std::string(sync::changed_event), {{"seq", applied->seq}}, {}};
            if (auto published = bus_.publish(event); !published)
                log("telling the other nodes of a profile change failed: " + published.error());
        }
        // The status is ok even when the operation's result has an "ignored" entry, which is
        // passed on as it stands.
        json result = {{"status", "ok"}};
        if (!applied->results.empty() && applied->results[0].contains("ignored"))
            result["ignored"] = applied->results[0]["ignored"];
        return result;
    }

    // The unnamed second parameter is needed because op() in register_handlers() takes methods of
    // one signature. After a snapshot, a socket that had joined without the state also starts to
    // receive patches.
    OpResult snapshot(const OpContext& c, const json&) {
        auto state = store_.state(c.user_id);
        if (!state) {
            log("reading a wallet failed: " + state.error());
            return realtime::store_unavailable();
        }
        // Taken before the state is moved into the reply. The next patch starts from this rev.
        remember_rev(c, (*state)["rev"].get<int64_t>());
        return json{{"state", std::move(*state)}};
    }

    // Sent to the devices that sync (their join speaks the sync's protocol)
    // or bring a bootstrap; other sockets (a voice room's, say) need none.
    OpResult join_state(const OpContext& c, const json& payload) {
        const json* extras = member(payload, "sync");
        const json* protocol = extras ? member(*extras, "protocol") : nullptr;
        // Leaves without remembering a rev, and that is what keeps changed() and catch_up() quiet
        // for this socket.
        if (!(protocol && *protocol == sync::protocol) && !member(payload, "bootstrap"))
            return json();
        auto state = store_.state(c.user_id);
        if (!state) {
            log("reading a wallet for a join failed: " + state.error());
            return realtime::store_unavailable();
        }
        remember_rev(c, (*state)["rev"].get<int64_t>());
        return std::move(*state);
    }

    // A first contact's bootstrap: a malformed one, or one for a wallet
    // that has seen activity, is not applied, and the join goes on.
    OpResult join_bootstrap(const OpContext& c, const json& payload) {
        const json* asked = member(payload, "bootstrap");
        // Null counts as no bootstrap and is answered with null, while a malformed one gets
        // {"applied": false}.
        if (!asked || asked->is_null())
            return json();
        auto request = read_bootstrap(*asked, today(c));
        if (!request)
            return json{{"applied", false}};
        auto applied = store_.bootstrap(c.user_id, c.session_id, *request, today(c));
        if (!applied) {
            log("applying a bootstrap failed: " + applied.error());
            return json{{"applied", false}};
        }
        // join_state() runs next and remembers the rev this made. If that is 1, the event for rev
        // 1 then finds the socket up to date and sends it nothing.
        announce(c.user_id, *applied);
        return applied->result;
    }

    // A socket that was never sent the wallet's state (it joined without
    // syncing) hears nothing of it.
    Sends changed(const OpContext& c, const realtime::Event& event) {
        const auto sent = c.socket->numbers.find(rev_key);
        if (sent == c.socket->numbers.end())
            return {};
        const int64_t last = sent->second;
        const json rev = event.payload.value("rev", json());
        if (rev.is_number_integer() && rev.get<int64_t>() <= last)
            return {};
        std::vector<std::string> named;
        // The event's names are enough only if it is the very next rev. With 7 last sent, rev 8
        // naming "economy" sends that part alone; rev 9 leaves the list empty, since what 8
        // changed isn't known here.
        if (rev.is_number_integer() && rev.get<int64_t>() == last + 1)
            for (const json& name : event.payload.value("sections", json::array()))
                if (name.is_string())
                    named.push_back(name.get<std::string>());
        return patch(c, last, named);
    }

    Sends catch_up(const OpContext& c) {
        const auto sent = c.socket->numbers.find(rev_key);
        if (sent == c.socket->numbers.end())
            return {};
        // The empty list asks for all sections, as there is no event to name them.
        return patch(c, sent->second, {});
    }

private:
    // "patch" with the parts named, or all of them when the socket may have
    // missed a change in between; nothing when it has seen this rev.
    Sends patch(const OpContext& c, int64_t last, const std::vector<std::string>& named) {
        // Reads the state afresh, so the patch carries the newest rev even if the event was for an
        // older one.
        auto state = store_.state(c.user_id);
        if (!state) {
            log("reading a wallet for a patch failed: " + state.error());
            return {};
        }
        const int64_t rev = (*state)["rev"].get<int64_t>();
        if (rev <= last)
            return {};
        json sections = json::object();
        // With 7 last sent and an event for 8, the store may already be at 9. The names from 8
        // don't cover what 9 changed, so all sections go out.
        const bool all = named.empty() || rev != last + 1;
        for (const auto name : all_sections)
            if (all || std::find(named.begin(), named.end(), name) != named.end())
                sections[std::string(name)] = (*state)[std::string(name)];
        // Remembers the rev that was read, so events up to it send nothing more. A failed read
        // returns earlier and leaves the old rev, and the next patch makes up for it.
        remember_rev(c, rev);
        return {{"patch", {{"rev", rev}, {"sections", std::move(sections)}}}};
    }

    // Builds two things side by side: the typed request that the store applies, and a JSON record
    // of what was asked. The coins are required; the other parts may be missing or null. A
    // malformed part refuses the whole bootstrap, except for room entries and acquiredAt.
    std::expected<storage::BootstrapRequest, Bad> read_bootstrap(const json& asked, const sync::Today& now) const {
        if (!asked.is_object())
            return std::unexpected(Bad{"not an object"});
        storage::BootstrapRequest request;
        const json* wallet = member(asked, "wallet");
        const json* coins = wallet ? member(*wallet, "coins") : nullptr;
        if (!coins || !whole(*coins))
            return std::unexpected(Bad{"no coins"});
        request.coins = coins->get<int64_t>();
        // The record that ends up in request.asked. It also keeps earned days that are too old to
        // be counted, and it holds no room choices.
        json kept = {{"coins", request.coins}, {"earned", json::object()}, {"bonuses", json::array()},
                     {"items", json::array()}};
        if (const json* earned = member(asked, "earned"); earned && !earned->is_null()) {
            if (!earned->is_object() || earned->size() > max_days)
                return std::unexpected(Bad{"earned"});
            for (const auto& [key, sources] : earned->items()) {
                const auto day = sync::day_index(key);
                if (!day)
                    return std::unexpected(Bad{"earned day"});
                // A day is either one number or a map of sources to add up: {"a": 30, "b": 12}
                // gives 42.
                int64_t total = 0;
                if (whole(sources)) {
                    total = sources.get<int64_t>();
                } else if (sources.is_object()) {
                    for (const auto& [_, beans] : sources.items()) {
                        if (!whole(beans))
                            return std::unexpected(Bad{"earned beans"});
                        // Capped at each step. The running total and the next amount are both at
                        // most 1,000,000,000, so their sum fits easily and the total never leaves
                        // the range whole() accepts.
                        total = std::min(total + beans.get<int64_t>(), max_amount);
                    }
                } else {
                    return std::unexpected(Bad{"earned entry"});
                }
                kept["earned"][key] = total;
                // Days the device could no longer send are not counted.
                if (*day >= now.day - storage::wallet_backfill_days && *day <= now.day + 1)
                    request.days[*day] = total;
            }
        }
        if (const json* bonuses = member(asked, "bonuses"); bonuses && !bonuses->is_null()) {
            if (!bonuses->is_array() || bonuses->size() > max_bonuses)
                return std::unexpected(Bad{"bonuses"});
            for (const json& bonus : *bonuses) {
                const json* type = member(bonus, "type");
                if (!type || !type->is_string())
                    return std::unexpected(Bad{"bonus type"});
                const std::string kind = type->get<std::string>();
                // read_claim() also knows "item", which isn't a pending bonus, so the kind is
                // narrowed down here first.
                if (kind != "milestone" && kind != "floor-bribe")
                    return std::unexpected(Bad{"bonus type"});
                // The claim's key has a different name for each kind: "id" for a milestone,
                // "round" for a floor bribe.
                auto claim = read_claim(kind, member(bonus, kind == "milestone" ? "id" : "round"), member(bonus, "day"));
                if (!claim)
                    return std::unexpected(Bad{claim.error().message});
                request.bonuses.push_back(*claim);
                kept["bonuses"].push_back(bonus);
            }
        }
        if (const json* inventory = member(asked, "inventory"); inventory && !inventory->is_null()) {
            // Takes two shapes: the entries under "items", or the inventory object being the map
            // of entries itself.
            const json* items = member(*inventory, "items");
            if (!items)
                items = inventory;
            if (!items->is_object() || items->size() > max_bootstrap_items)
                return std::unexpected(Bad{"inventory"});
            for (const auto& [id, entry] : items->items()) {
                const json* count = member(entry, "count");
                // A count must be from 1 to 99, so an entry with 0 refuses the bootstrap and isn't
                // skipped.
                if (!item_id(json(id)) || !count || !whole(*count, max_item_count) || count->get<int64_t>() < 1)
                    return std::unexpected(Bad{"inventory entry"});
                const json* acquired = member(entry, "acquiredAt");
                // A missing, overlong or non-string time is replaced by the current one and
                // refuses nothing. Text of up to 40 bytes is kept unread.
                std::string at = acquired && acquired->is_string() && acquired->get<std::string>().size() <= 40
                                     ? acquired->get<std::string>()
                                     : iso_time(now.now);
                request.items[id] = {count->get<int64_t>(), std::move(at)};
                kept["items"].push_back(id);
            }
        }
        if (const json* room = member(asked, "room"); room && !room->is_null()) {
            if (!room->is_object() || room->size() > 64)
                return std::unexpected(Bad{"room"});
            // Entries with an unknown key or an unfit value are passed over, and the rest of the
            // room is still taken.
            for (const auto& [key, value] : room->items()) {
                if (key != "theme" && !Catalog::built_in().layer(key))
                    continue;
                if (value.is_string() && value.get<std::string>().size() <= 48 &&
                    word_characters(value.get<std::string>(), "-"))
                    request.room[key] = value.get<std::string>();
            }
        }
        request.asked = std::move(kept);
        return request;
    }

    // The common end of earn(), claim(), purchase() and room_set(). A failure of the store is
    // logged and hidden behind a general answer; a refusal by the wallet's rules comes back as a
    // code with its message and extra data.
    OpResult answer(const OpContext& c, Result<WalletAnswer> outcome) {
        if (!outcome) {
            log("a wallet request failed: " + outcome.error());
            return realtime::store_unavailable();
        }
        // Comes before the test of the code, so an outcome that carries a code and still changed
        // something is announced too.
        announce(c.user_id, *outcome);
        if (!outcome->code.empty())
            return std::unexpected(OpError{outcome->code, outcome->message, std::string(c.op_id), outcome->extra});
        return std::move(outcome->result);
    }

    // A failed publish is only logged, as the change is already stored. If the event for rev 8 is
    // lost, the one for 9 leaves a gap after 7, and changed() then sends all sections.
    void announce(std::string_view user_id, const WalletAnswer& answer) {
        if (!answer.changed)
            return;
        const realtime::Event event{std::string(user_id), std::string(changed_event),
                                    {{"rev", answer.rev}, {"sections", answer.sections}}, {}};
        if (auto published = bus_.publish(event); !published)
            log("telling the other nodes of a wallet change failed: " + published.error());
    }

    // A request may come without a socket; then there is nothing to remember.
    void remember_rev(const OpContext& c, int64_t rev) {
        if (c.socket)
            c.socket->numbers[std::string(rev_key)] = rev;
    }

    void log(const std::string& line) const {
        if (log_)
            log_("[wallet] " + line);
    }

    storage::WalletStore store_;
    storage::SyncStore sync_;
    // A reference, so the bus must outlive the handlers that share this service.
    realtime::Bus& bus_;
    Clock clock_;
    log::Sink log_;
};

} // namespace

void register_handlers(realtime::OpRegistry& registry, const realtime::Features& features) {
    auto service = std::make_shared<Service>(features);
    // This helper captures by reference, which is fine because it is used only within this
    // function. The handler it registers lives on and therefore copies the shared pointer and the
    // method pointer.
    const auto op = [&](std::string type, OpResult (Service::*method)(const OpContext&, const json&)) {
        registry.add(std::move(type), [service, method](const OpContext& c, const json& data) {
            return ((*service).*method)(c, data);
        });
    };
    op("earn", &Service::earn);
    op("claim", &Service::claim);
    op("purchase", &Service::purchase);
    op("room.set", &Service::room_set);
    op("profile.set", &Service::profile_set);
    op("snapshot", &Service::snapshot);
    // The bootstrap goes first, so the state in the same reply shows it.
    registry.add_join("bootstrap", [service](const OpContext& c, const json& p) { return service->join_bootstrap(c, p); });
    // Reads the state after the bootstrap was applied, so the rev it remembers includes that
    // change.
    registry.add_join("state", [service](const OpContext& c, const json& p) { return service->join_state(c, p); });
    registry.on_event(std::string(changed_event),
                      [service](const OpContext& c, const realtime::Event& e) { return service->changed(c, e); });
    // Uses catch_up() and not changed(), because there is no event to compare with.
    registry.on_catch_up([service](const OpContext& c) { return service->catch_up(c); });
}

} // namespace whiskly::server::wallet
