/*
 * Turns the text frames of one socket, and what the hub reports about its user, into frames to
 * send and sometimes a close. receive() parses a frame and passes it to join(), leave() or push();
 * a push spends from a rate budget and then runs a registered handler. `joined_` is set exactly
 * while the channel counts itself attached to the hub, and detach() ends both together. Once
 * `closing_` is set, later frames and events give an empty Output.
 */
#include "realtime/channel.hpp"

#include "api/fields.hpp"

#include <exception>

namespace whiskly::server::realtime {

using nlohmann::json;

namespace {

constexpr std::string_view user_topic_prefix = "user:";
// An "ops" batch costs one unit per this many operations, as on the client.
constexpr size_t batch_ops_per_unit = 5;

json refusal(std::string_view reason) { return {{"reason", reason}}; }

json error_response(std::string_view code, std::string_view message, const json& op_id = nullptr) {
    json response = {{"code", code}, {"message", message}};
    if (!op_id.is_null())
        response["opId"] = op_id;
    return response;
}

// A feature's refusal, with the further fields of its body beside the code.
json error_of(const OpError& error, const json& op_id) {
    // The standard fields are set first and the loop skips names already present, so `extra` can't
    // replace the code, the message or the opId.
    json response = error_response(error.code, error.message, op_id);
    if (error.extra.is_object())
        for (const auto& [key, value] : error.extra.items())
            if (!response.contains(key))
                response[key] = value;
    return response;
}

Output send(Frame frame) {
    Output out;
    out.frames.push_back(serialize(frame));
    return out;
}

Output unmatched(const Frame& frame) {
    return send(reply(frame, false, refusal("unmatched topic")));
}

} // namespace

// The function returned keeps a reference to `api`, which must outlive it. Anything thrown becomes
// Unavailable, so that a fault on the server is not taken for an ended session.
Authenticator authenticator_of(api::Api& api) {
    return [&api](std::string_view token) -> std::expected<Identity, Denial> {
        try {
            auto session = api.authenticate_token(token);
            if (session)
                return Identity{session->user_id, session->id};
            const json& body = session.error().body;
            const std::string code = body.value("error", "");
            // A store that failed says nothing about the token: try again later.
            if (code == "INTERNAL")
                return std::unexpected(Denial(Refusal::Unavailable));
            if (code == "SESSION_EXPIRED")
                return std::unexpected(Denial(Refusal::Unauthorized, "expired"));
            return std::unexpected(Denial(Refusal::Unauthorized, body.value("revokeReason", "revoked")));
        } catch (...) {
            return std::unexpected(Denial(Refusal::Unavailable));
        }
    };
}

// The token is kept because join() and catch_up() check it anew. `services` is held by reference
// and must outlive the channel. The two lanes share a window length but count separately, so
// signals don't use up the budget of other requests.
Channel::Channel(const Services& services, std::string token, const Peer* key,
                 std::weak_ptr<Peer> self)
    : services_(services),
      token_(std::move(token)),
      key_(key),
      self_(std::move(self)),
      main_lane_(services.options.main_budget, services.options.window_ms),
      signal_lane_(services.options.signal_budget, services.options.window_ms) {}

Channel::~Channel() { detach(); }

// May be called repeatedly: the hub is told only while a join is held, and the reset makes a
// second call do nothing.
void Channel::detach() {
    if (joined_)
        services_.hub.detach(key_);
    joined_.reset();
}

Output Channel::receive(std::string_view text) {
    if (closing_)
        return {};
    auto frame = parse_frame(text);
    // Every client frame is a request that waits for its reply, and every
    // channel frame names the join it belongs to.
    if (!frame || !frame->ref || (frame->topic != "phoenix" && !frame->join_ref)) {
        closing_ = true;
        detach();
        return {{}, Close{CloseCode::Policy, "malformed frame"}};
    }
    if (frame->topic == "phoenix") {
        // A heartbeat needs no join and spends no budget, so a rate-limited client can still keep
        // its socket alive.
        if (frame->event == "heartbeat")
            return send(reply(*frame, true));
        return unmatched(*frame);
    }
    if (frame->event == "phx_join")
        return join(*frame);
    // Leaving comes before the match below, so a leave for a topic that isn't joined still gets an
    // "ok" reply.
    if (frame->event == "phx_leave")
        return leave(*frame);
    // The join ref must match as well as the topic: after join "4" replaces join "1", a push still
    // carrying "1" is answered "unmatched topic".
    if (!joined_ || joined_->topic != frame->topic || joined_->join_ref != frame->join_ref)
        return unmatched(*frame);
    return push(*frame);
}

std::expected<Identity, Denial> Channel::authenticate() {
    // Calling an empty std::function would throw, so a missing authenticator is answered as an
    // outage.
    if (!services_.authenticate)
        return std::unexpected(Denial(Refusal::Unavailable));
    return services_.authenticate(token_);
}

Output Channel::join(const Frame& frame) {
    if (!frame.topic.starts_with(user_topic_prefix))
        return unmatched(frame);
    // Each join reads the database, so joins spend from the main budget too;
    // "unavailable" makes the client try again later.
    if (!main_lane_.take(services_.clock()))
        return send(reply(frame, false, refusal("unavailable")));
    Output out;
    // A second join of the topic replaces the first, whose channel the client
    // has given up on; it hears that the old one is closed.
    if (joined_ && joined_->topic == frame.topic) {
        out.frames.push_back(serialize(
            Frame{joined_->join_ref, joined_->join_ref, joined_->topic, "phx_close", json::object()}));
        // The old join is gone from here on; if the new one is refused, it is not restored.
        detach();
    }
    // Returns the whole of `out`, so a refusal also carries the phx_close of a replaced join,
    // ahead of the reply.
    const auto refuse = [&](std::string_view reason) {
        out.frames.push_back(serialize(reply(frame, false, refusal(reason))));
        return out;
    };
    const auto refusal_name = [](const Denial& d) {
        return d.refusal == Refusal::Unavailable ? "unavailable" : "unauthorized";
    };

    // The counter must be read before the token is checked. Read afterwards, it would already
    // include a session revoked in between, and the attach would have nothing to notice.
    const uint64_t seen = services_.hub.revocations();
    auto identity = authenticate();
    if (!identity)
        return refuse(refusal_name(identity.error()));
    // For "user:42" the part compared is "42". A mismatch is refused before the hub is touched, so
    // a join for another user's topic leaves a present one intact.
    if (frame.topic.substr(user_topic_prefix.size()) != identity->user_id)
        return refuse("unauthorized");
    const auto attached =
        services_.hub.attach(key_, self_, identity->user_id, identity->session_id, seen);
    if (attached.outcome == Attach::TooManySockets)
        return refuse("too_many_sockets");
    if (attached.outcome == Attach::Stopping)
        return refuse("unavailable");
    // Set right after the attach succeeds, because detach() acts only while `joined_` has a value;
    // the refusals further down rely on it to undo the attach.
    joined_ = Joined{frame.topic, *frame.join_ref, *identity};
    // Each successful attach starts with fresh feature state, holding the join's payload or an
    // empty object when the client sent something else.
    socket_ = SocketState{frame.payload.is_object() ? frame.payload : json::object(), {}};
    if (attached.revoked_since) {
        // Attached now, so any later revocation reaches this socket; one
        // that came between the check and the attach is caught here.
        auto again = authenticate();
        // A token that now leads to another session is refused too, since the hub holds this
        // socket under the first session's id.
        if (!again || again->session_id != identity->session_id) {
            detach();
            return refuse(again ? "unauthorized" : refusal_name(again.error()));
        }
    }
    // The features' parts of the reply are read once the socket is
    // attached, so an event published meanwhile reaches it afterwards and
    // nothing falls between the two.
    json response = json::object();
    for (const auto& [key, contribute] : services_.ops.joins()) {
        // Starts out as an error, so a contributor that throws is handled like one that returns a
        // failure.
        OpResult part = std::unexpected(OpError{"INTERNAL", ""});
        try {
            part = contribute(context(), socket_.join);
        } catch (...) {
        }
        if (!part) {
            // One failed part undoes the whole join; the client never gets a joined reply with a
            // piece missing.
            detach();
            return refuse("unavailable");
        }
        // A null part means the feature has nothing to add, and its key is left out of the reply.
        if (!part->is_null())
            response[key] = std::move(*part);
    }
    out.frames.push_back(serialize(reply(frame, true, std::move(response))));
    return out;
}

Output Channel::leave(const Frame& frame) {
    Output out;
    out.frames.push_back(serialize(reply(frame, true)));
    // Only the current join is ended: a late leave for a replaced one gets its reply but leaves
    // the newer join in place.
    if (joined_ && joined_->topic == frame.topic && joined_->join_ref == frame.join_ref) {
        out.frames.push_back(serialize(
            Frame{joined_->join_ref, joined_->join_ref, joined_->topic, "phx_close", json::object()}));
        detach();
    }
    return out;
}

// Marks the answer to any matched push, rate-limited and refused ones included.
Output Channel::push(const Frame& frame) {
    Output out = answer_push(frame);
    out.answers_push = true;
    return out;
}

Output Channel::answer_push(const Frame& frame) {
    const json& payload = frame.payload;
    const json* ops = nullptr; // the list of an "ops" batch
    // The payload's type is tested first because find() and value() are meant for objects, and
    // value() throws on anything else.
    if (frame.event == "ops" && payload.is_object())
        if (const auto found = payload.find("ops"); found != payload.end() && found->is_array())
            ops = &*found;
    SlidingWindow* lane = &main_lane_;
    int units = 1;
    // Only a single "op" uses the signal lane; signals inside an "ops" batch are paid from the
    // main one.
    if (frame.event == "op" && payload.is_object() && payload.value("type", json()) == "room.signal")
        lane = &signal_lane_;
    // Rounds up: 12 operations cost (12 + 4) / 5 = 3 units. An empty list would come to 0 and is
    // raised to 1. Capping the count at one above the maximum keeps the cost of an oversized list
    // bounded and the cast to int in range.
    if (ops)
        units = static_cast<int>(std::max<size_t>(
            1, (std::min(ops->size(), max_batch_ops + 1) + batch_ops_per_unit - 1) / batch_ops_per_unit));
    // The budget is spent before the request is checked, so malformed and unknown requests cost
    // units as well.
    if (!lane->take(services_.clock(), units))
        return send(reply(frame, false,
                          error_response("RATE_LIMITED", "Too many requests on this socket. Slow down.")));

    bool ok = false;
    json response;
    if (frame.event == "op") {
        response = run_op(payload, ok);
    } else if (frame.event == "ops") {
        if (!ops || ops->empty() || ops->size() > max_batch_ops) {
            response = error_response("BAD_REQUEST", "\"ops\" must be a list of 1 to " +
                                                         std::to_string(max_batch_ops) + " operations.");
        } else {
            response = run_batch(*ops, ok);
        }
    } else {
        response = error_response("BAD_REQUEST", "There is no such request.");
    }
    return send(reply(frame, ok, std::move(response)));
}

json Channel::run_op(const json& op, bool& ok) {
    ok = false;
    if (!op.is_object())
        return error_response("BAD_REQUEST", "An operation must be an object.");
    // The opId is read before the type so that the refusals after it can name the operation they
    // answer.
    auto op_id = api::text_field(op, "opId", 1, 128);
    if (!op_id)
        return error_response("BAD_REQUEST", op_id.error());
    auto type = api::text_field(op, "type", 1, 64);
    if (!type)
        return error_response("BAD_REQUEST", type.error(), *op_id);
    const OpHandler* handler = services_.ops.find(*type);
    if (!handler)
        return error_response("BAD_REQUEST", "There is no operation \"" + *type + "\".", *op_id);
    const auto data = op.find("data");
    try {
        // An operation without "data" reaches its handler as JSON null, the same as one that sends
        // null.
        auto result = (*handler)(context(*op_id), data == op.end() ? json(nullptr) : *data);
        if (!result)
            return error_of(result.error(), *op_id);
        // Set only once the handler has succeeded; the other ways out, exceptions included, leave
        // `ok` false and so answer with status "error".
        ok = true;
        return std::move(*result);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return error_response("INTERNAL", "Something went wrong on the server.", *op_id);
}

// A batch is the batch handler's whole: it checks every operation before
// applying any, so a refusal leaves nothing half done.
json Channel::run_batch(const json& ops, bool& ok) {
    ok = false;
    const BatchHandler* handler = services_.ops.batch();
    if (!handler)
        return error_response("BAD_REQUEST", "There is no such request.");
    try {
        auto result = (*handler)(context(), ops);
        // The handler may name the operation at fault; an empty id becomes null, which
        // error_response() leaves out.
        if (!result)
            return error_of(result.error(), result.error().op_id.empty() ? json() : json(result.error().op_id));
        ok = true;
        return std::move(*result);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return error_response("INTERNAL", "Something went wrong on the server.");
}

// Needs a joined channel, as it reads `joined_` unchecked; its callers make sure of that first.
// The pointer to `socket_` lets handlers keep state from one call to the next within a join.
OpContext Channel::context(std::string_view op_id) {
    return {joined_->identity.user_id, joined_->identity.session_id, op_id, &socket_};
}

Output Channel::sends(const Sends& events) {
    Output out;
    // These frames carry no ref, since they answer no request; the join ref tells the client which
    // join they belong to.
    for (const auto& [name, payload] : events)
        out.frames.push_back(serialize(Frame{joined_->join_ref, std::nullopt, joined_->topic, name, payload}));
    return out;
}

Output Channel::session_ended(std::string_view reason) {
    if (closing_)
        return {};
    // Set before anything else, so a second report of the same end sends nothing more.
    closing_ = true;
    Output out;
    // The frame must be built before detach(), which clears the topic and join ref it uses. A
    // socket without a join gets only the close.
    if (joined_)
        out.frames.push_back(serialize(
            Frame{joined_->join_ref, std::nullopt, joined_->topic, "session_terminated",
                  {{"reason", reason}}}));
    detach();
    out.close = Close{CloseCode::Normal, "session ended"};
    return out;
}

Output Channel::event(const Event& event) {
    if (closing_ || !joined_)
        return {};
    // A handler may turn the event into several frames or none; an event without one goes out
    // under its own name with its payload unchanged.
    if (const EventHandler* handler = services_.ops.event_handler(event.name)) {
        try {
            return sends((*handler)(context(), event));
        } catch (...) {
            // A feature that can't say what the event means now says it at
            // its next event or catch-up.
            return {};
        }
    }
    return send(Frame{joined_->join_ref, std::nullopt, joined_->topic, event.name, event.payload});
}

Output Channel::catch_up() {
    if (closing_ || !joined_)
        return {};
    auto identity = authenticate();
    if (identity && identity->session_id == joined_->identity.session_id) {
        Sends missed;
        // A handler that throws is passed over, and the others still add what they have.
        for (const auto& handler : services_.ops.catch_ups()) {
            try {
                for (auto& event : handler(context()))
                    missed.push_back(std::move(event));
            } catch (...) {
            }
        }
        return sends(missed);
    }
    // A store that can't answer now says nothing about the session; the
    // next catch-up or join checks again.
    if (!identity && identity.error().refusal == Refusal::Unavailable)
        return {};
    // An identity at this point belongs to a different session than the joined one, so the joined
    // one is reported as "revoked", as is a denial without a reason.
    if (identity || identity.error().reason.empty())
        return session_ended("revoked");
    return session_ended(identity.error().reason);
}

} // namespace whiskly::server::realtime
