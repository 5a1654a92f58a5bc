/*
 * Answers the habit sync's join, batches and direct requests for a user, and sends that user's
 * sockets the rows they lack. Requests are checked here and carried out by the SyncStore; a failed
 * read or write is logged and answered as store_unavailable. The parts are tied together by the
 * seq kept in each socket's numbers: a join or a pull sets it, and the change feed reads it to
 * find where the next delta starts, then moves it on. A batch or a restore that changed rows
 * publishes an event, and each socket that hears it reads its own delta from the store.
 */
#include "sync/service.hpp"

#include "storage/sync_store.hpp"
#include "sync/encodings.hpp"
#include "sync/rules.hpp"

#include <memory>

namespace whiskly::server::sync {

using nlohmann::json;
using realtime::OpContext;
using realtime::OpError;
using realtime::OpResult;
using realtime::Sends;
using realtime::bad_request;

namespace {

// The seq a socket was last sent, among its remembered numbers; a socket
// that joined without asking for sync has none and hears no deltas.
constexpr std::string_view seq_key = "sync.seq";

// One instance serves all users. What belongs to a single socket, the seq it was last sent, stays
// in context.socket->numbers and not in a member here.
class Service {
public:
    explicit Service(const realtime::Features& features)
        : store_(features.storage), bus_(features.bus), clock_(features.clock), log_(features.log) {}

    // Reads the clock on each call, so a handler that checks and then applies takes one Today and
    // passes it on.
    Today today(const OpContext& context) const { return request_today(context, clock_()); }

    OpResult join(const OpContext& context, const json& payload) {
        // value() throws on JSON that isn't an object, so the type is tested first. A payload of
        // another kind and a missing "sync" both end up as null here and get no state.
        const json extras = payload.is_object() ? payload.value("sync", json()) : json();
        if (!extras.is_object() || extras.value("protocol", json()) != protocol)
            return json(); // no state: the device pauses until it speaks the protocol
        // A sinceSeq that is missing or not an integer counts as none and the join goes on; pull()
        // refuses a wrong type instead.
        const json since = extras.value("sinceSeq", json());
        std::optional<int64_t> from;
        if (since.is_number_integer())
            from = since.get<int64_t>();
        auto state = store_.state(context.user_id, from, today(context).day);
        if (!state) {
            log("reading the state for a join failed: " + state.error());
            return realtime::store_unavailable();
        }
        // Set only after the state was read, so a failed read doesn't mark the socket as up to
        // date. The seq is taken out before the state is moved into the reply.
        context.socket->numbers[std::string(seq_key)] = (*state)["seq"].get<int64_t>();
        return std::move(*state);
    }

    // The same Today serves the checks and the applying, so a batch that arrives around midnight
    // can't be checked for one day and applied for the next.
    OpResult batch(const OpContext& context, const json& list) {
        const Today day = today(context);
        auto ops = read_batch(list, day);
        if (!ops)
            return bad_request(ops.error().message, ops.error().op_id);
        return apply(context, *ops, day);
    }

    // Shared by batch() and restore(). The event goes out after the store has answered, so a
    // socket that reacts to it finds the new rows. The sender's seq isn't moved here: for the
    // change feed its socket still lacks these rows.
    OpResult apply(const OpContext& context, const std::vector<Op>& ops, const Today& day) {
        auto answer = store_.apply(context.user_id, ops, day);
        if (!answer) {
            log("applying a batch failed: " + answer.error());
            return realtime::store_unavailable();
        }
        if (answer->changed)
            announce(context.user_id, answer->seq);
        return answer->reply();
    }

    // Null data is a pull without a sinceSeq.
    OpResult pull(const OpContext& context, const json& data) {
        if (!data.is_null() && !data.is_object())
            return bad_request("\"data\" must be an object.", std::string(context.op_id));
        const json since = data.is_object() ? data.value("sinceSeq", json()) : json();
        if (!since.is_null() && !since.is_number_integer())
            return bad_request("\"sinceSeq\" must be a seq or null.", std::string(context.op_id));
        std::optional<int64_t> from;
        if (since.is_number_integer())
            from = since.get<int64_t>();
        auto state = store_.state(context.user_id, from, today(context).day);
        if (!state) {
            log("reading the state for a pull failed: " + state.error());
            return realtime::store_unavailable();
        }
        // The device's mirror is at this seq now: the next delta starts here.
        if (context.socket)
            context.socket->numbers[std::string(seq_key)] = (*state)["seq"].get<int64_t>();
        return std::move(*state);
    }

    OpResult archive_list(const OpContext& context, const json& data) {
        const std::string op_id(context.op_id);
        if (!data.is_null() && !data.is_object())
            return bad_request("\"data\" must be an object.", op_id);
        // The default of 20 stands in for a missing key only: {} gives 20, while {"limit": null}
        // yields null and is refused. The integer test comes before the range test because get()
        // throws on other types.
        const json limit = data.is_object() ? data.value("limit", json(20)) : json(20);
        if (!limit.is_number_integer() || limit.get<int64_t>() < 1 || limit.get<int64_t>() > 20)
            return bad_request("\"limit\" must be from 1 to 20.", op_id);
        const json cursor = data.is_object() ? data.value("cursor", json()) : json();
        if (!cursor.is_null() && (!cursor.is_string() || cursor.get<std::string>().size() > 200))
            return bad_request("\"cursor\" must be a page's \"next\" or null.", op_id);
        std::optional<std::string> after;
        if (cursor.is_string())
            after = cursor.get<std::string>();
        // Only the cursor's type and length were checked above. Whether it can be read is for the
        // store to say, and its "bad cursor" is answered as the client's mistake, not as a store
        // failure.
        auto page = store_.archive_page(context.user_id, after, static_cast<int>(limit.get<int64_t>()),
                                        today(context).day);
        if (!page) {
            if (page.error() == "bad cursor")
                return bad_request("\"cursor\" must be a page's \"next\" or null.", op_id);
            log("reading archived habits failed: " + page.error());
            return realtime::store_unavailable();
        }
        return std::move(*page);
    }

    OpResult archive_delete(const OpContext& context, const json& data) {
        const std::string op_id(context.op_id);
        const json id = data.is_object() ? data.value("habitId", json()) : json();
        if (!id.is_string() || !is_habit_id(id.get<std::string>()))
            return bad_request("\"habitId\" must be a habit id.", op_id);
        auto deleted = store_.delete_archived(context.user_id, id.get<std::string>());
        if (!deleted) {
            log("deleting an archived habit failed: " + deleted.error());
            return realtime::store_unavailable();
        }
        // A habit that is missing or still active is a normal reply with status "rejected", not an
        // error. The result starts as applied and those two outcomes replace it.
        json result = {{"opId", op_id}, {"status", "applied"}};
        if (*deleted == storage::DeleteOutcome::NotFound)
            result = {{"opId", op_id}, {"status", "rejected"}, {"reason", "not_found"}};
        else if (*deleted == storage::DeleteOutcome::NotArchived)
            result = {{"opId", op_id}, {"status", "rejected"}, {"reason", "not_archived"}};
        return result;
    }

    // Runs as a batch of one operation, so it shares the batch's checks, store call and event.
    OpResult restore(const OpContext& context, const json& data) {
        const Today day = today(context);
        auto op = read_op(context.op_id, "habit.restore", data, day);
        if (!op)
            return bad_request(op.error().message, op.error().op_id);
        // Results come one per operation, so the single operation's result is at index 0.
        auto answer = apply(context, {std::move(*op)}, day);
        if (!answer)
            return answer;
        // The operation's own result, with the seq and clock beside it.
        json reply = (*answer)["results"][0];
        reply["seq"] = (*answer)["seq"];
        reply["hlc"] = (*answer)["hlc"];
        return reply;
    }

    Sends changed(const OpContext& context, const realtime::Event& event) {
        const auto seq = event.payload.is_object() ? event.payload.value("seq", json()) : json();
        const auto sent = context.socket->numbers.find(seq_key);
        if (sent == context.socket->numbers.end())
            return {};
        // With 41 last sent, an event for 41 sends nothing, and one for 43 reads everything above
        // 41, so a lost event for 42 does no harm. An event without an integer seq skips this test
        // and lets the store decide.
        if (seq.is_number_integer() && seq.get<int64_t>() <= sent->second)
            return {};
        return delta(context);
    }

    Sends delta(const OpContext& context) {
        const auto sent = context.socket->numbers.find(seq_key);
        if (sent == context.socket->numbers.end())
            return {};
        auto delta = store_.delta(context.user_id, sent->second, today(context).day);
        if (!delta) {
            log("reading a delta failed: " + delta.error());
            return {};
        }
        // Two layers: the outer one failed if the read failed, the inner one is empty when there
        // is nothing to send.
        if (!*delta)
            return {};
        // The new mark is the delta's own seq, which may be ahead of the event's. If an event for
        // 42 brings a delta up to 43, the later event for 43 finds nothing left to send. A failed
        // read leaves the mark alone, so the next delta covers the same rows.
        sent->second = (**delta)["seq"].get<int64_t>();
        return {{"delta", std::move(**delta)}};
    }

private:
    // A failed publish is only logged: the change is already stored and the request has succeeded.
    // Sockets that missed the event get the rows with their next delta.
    void announce(std::string_view user_id, int64_t seq) {
        const realtime::Event event{std::string(user_id), std::string(changed_event), {{"seq", seq}}, {}};
        if (auto published = bus_.publish(event); !published)
            log("telling the other nodes of a change failed: " + published.error());
    }

    void log(const std::string& line) const {
        if (log_)
            log_("[sync] " + line);
    }

    storage::SyncStore store_;
    // A reference, so the bus must outlive the registered handlers, which keep this service alive.
    realtime::Bus& bus_;
    Clock clock_;
    log::Sink log_;
};

} // namespace

// Local dates are at most one day off the UTC date. If `now` falls on day 20000, a device's 19999,
// 20000 or 20001 is taken, and 20002, an unreadable text or a value that isn't a string gives
// 20000.
int server_today(const json& client_today, int64_t now) {
    const int utc = day_of_ms(now);
    if (client_today.is_string())
        if (const auto day = day_index(client_today.get<std::string>()); day && *day >= utc - 1 && *day <= utc + 1)
            return *day;
    return utc;
}

// Without a socket the client's day is null, which gives the UTC date.
Today request_today(const OpContext& context, int64_t now) {
    const json client = context.socket ? context.socket->join.value("clientToday", json()) : json();
    return {server_today(client, now), now};
}

// Each handler holds a copy of the shared pointer, so the service lives as long as one of them is
// registered.
void register_handlers(realtime::OpRegistry& registry, const realtime::Features& features) {
    auto service = std::make_shared<Service>(features);
    registry.add_join("sync", [service](const OpContext& c, const json& payload) { return service->join(c, payload); });
    registry.set_batch([service](const OpContext& c, const json& ops) { return service->batch(c, ops); });
    registry.add("sync.pull", [service](const OpContext& c, const json& data) { return service->pull(c, data); });
    registry.add("archive.list", [service](const OpContext& c, const json& data) { return service->archive_list(c, data); });
    registry.add("archive.delete",
                 [service](const OpContext& c, const json& data) { return service->archive_delete(c, data); });
    registry.add("habit.restore", [service](const OpContext& c, const json& data) { return service->restore(c, data); });
    registry.on_event(std::string(changed_event),
                      [service](const OpContext& c, const realtime::Event& e) { return service->changed(c, e); });
    // Catching up has no event whose seq could be compared, so it goes straight to the delta.
    registry.on_catch_up([service](const OpContext& c) { return service->delta(c); });
}

} // namespace whiskly::server::sync
