/*
 * Answers API requests: guest sign-in, pairing a computer through a signed-in phone, and the
 * account with its sessions. handle() wraps dispatch(), which picks a handler by method and path;
 * the handler reads the body, authenticates where it needs a session, calls storage and builds a
 * Reply. Storage results often have two layers: a failed outer one is logged and answered as
 * INTERNAL, an empty or false inner one is a refusal the client can act on. A pairing runs from
 * pair_start through an optional pair_lookup to pair_approve or pair_reject, while the computer
 * learns the outcome through pair_poll. Secrets reach storage only as hashes.
 */
#include "api/api.hpp"

#include "api/fields.hpp"
#include "api/username.hpp"
#include "support/crypto.hpp"
#include "support/time_text.hpp"

#include <exception>

namespace whiskly::server::api {

using nlohmann::json;
using storage::Account;
using storage::Device;
using storage::Pairing;
using storage::PairingStatus;
using storage::Session;

namespace {

// Bytes of randomness behind each secret: 256 bits for anything that grants
// access, fewer for identifiers that only name something.
constexpr size_t token_bytes = 32;
// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
// is_code() and authenticate_token() compare with a literal 43, so changing this size or
// token_bytes means changing them too.
constexpr size_t code_bytes = 32;     // 43 characters of base64url
// pair_poll() takes a poll secret of at most 64 characters, which leaves room for 48 bytes and no
// more.
constexpr size_t poll_secret_bytes = 32;
constexpr size_t id_bytes = 16;

// Recording the last use on every request would turn each read into a disk
// write; a minute's precision is plenty for a 365-day idle expiry and the
// session list.
constexpr int64_t touch_interval_ms = 60'000;

// Expired pairings are kept a while so that a computer polling late hears
// "expired" (and starts afresh) rather than "no such pairing".
constexpr int64_t keep_expired_pairings_ms = 60 * 60 * 1000;

// Texts of the device record are cut to this many characters.
constexpr size_t device_text_max = 80;

// The helpers name an error code and a text but no status: the status follows from the code.
Reply bad_request(std::string_view message) { return error_reply("BAD_REQUEST", message); }
Reply unauthorized() { return error_reply("UNAUTHORIZED", "Sign in first."); }
Reply internal_error() { return error_reply("INTERNAL", "Something went wrong on the server."); }

// Used alike for session tokens, pairing codes and poll secrets. With no salt the same secret
// gives the same 64 hex digits each time, which is what lets storage find a session or pairing by
// its hash. Another hash here would leave the stored sessions and open pairings unreachable.
std::string token_hash(std::string_view token) { return crypto::hex(crypto::sha256(token)); }

json time_json(int64_t ms) { return iso_time(ms); }

// The keys are there whatever the account holds: a missing user name, display name or deletion
// goes out as null, so clients need not test for absent fields.
json account_json(const Account& a) {
    json deletion = nullptr;
    if (a.deletion)
        deletion = {{"requestedAt", time_json(a.deletion->requested_at)},
                    {"purgeAfter", time_json(a.deletion->purge_after)}};
    // nlohmann::json makes an object of a brace list only if each element is a pair that starts
    // with a string; one entry of another shape would turn the whole answer into an array.
    return {
        {"userId", a.user_id},
        {"kind", a.kind},
        {"providers", a.providers},
        {"username", a.username ? json(*a.username) : json(nullptr)},
        {"displayName", a.display_name ? json(*a.display_name) : json(nullptr)},
        {"createdAt", time_json(a.created_at)},
        {"deletion", deletion},
    };
}

// Whether a session is the caller's own is not stored; the caller of this function passes it as
// `current`. An empty model means none was reported and is shown as null.
json session_json(const Session& s, bool current) {
    return {
        {"id", s.id},
        {"deviceId", s.device.device_id},
        {"platform", s.device.platform},
        {"model", s.device.model.empty() ? json(nullptr) : json(s.device.model)},
        {"createdAt", time_json(s.created_at)},
        {"lastSeenAt", time_json(s.last_seen_at)},
        {"current", current},
    };
}

// Checks the shape, not the calendar: four digits, a dash, two digits, a dash, two digits. The
// length test comes first because the lines after it index up to position 9.
bool is_day_key(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The fields every client sends when it signs in or asks to be paired:
// {deviceId, platform, clientToday, device}.
Result<Device> read_device(const json& body) {
    auto device_id = text_field(body, "deviceId", 1, 128);
    if (!device_id)
        return failure(device_id.error());
    auto platform = text_field(body, "platform", 1, 20);
    if (!platform)
        return failure(platform.error());
    for (char c : *platform)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return failure("\"platform\" must be a lower-case name such as \"web\".");
    // The day is required and checked, but nothing of it goes into the Device.
    auto today = text_field(body, "clientToday", 10, 10);
    if (!today || !is_day_key(*today))
        return failure("\"clientToday\" must be a day key such as \"2024-05-01\".");

    // The object must be present, yet none of its fields is required: {} is accepted.
    const auto found = body.find("device");
    if (found == body.end() || !found->is_object())
        return failure("\"device\" must be an object.");
    // Only the fields the clients define are kept, texts cut to length, so a
    // client cannot make the server store arbitrary data.
    static constexpr std::string_view known[] = {"osVersion", "model",    "appVersion", "build",
                                                 "otaNumber", "otaId",    "locale"};
    // Starts as an object rather than null, so that a device with no known field is stored as
    // "{}".
    json record = json::object();
    for (auto key : known) {
        const auto value = found->find(key);
        if (value == found->end())
            continue;
        // Booleans, arrays and objects under a known key are dropped without an error. Numbers and
        // null are kept as sent.
        if (value->is_string())
            record[std::string(key)] = cut_text(value->get_ref<const std::string&>(), device_text_max);
        else if (value->is_number() || value->is_null())
            record[std::string(key)] = *value;
    }
    Device device;
    device.device_id = *device_id;
    device.platform = *platform;
    // Taken from the record, not from the request, so the model is already cut to length. A model
    // sent as the number 15 stays in the record, but device.model remains empty and is later shown
    // as null.
    if (record.contains("model") && record["model"].is_string())
        device.model = record["model"].get<std::string>();
    device.record = record.dump();
    return device;
}

// A new session with its plain token beside it; the session itself carries only the token's hash.
struct Issued {
    Session session;
    std::string token; // handed to the client once, never stored
};

// Builds the session in memory only; it counts once the caller has passed it to create_account()
// or deliver_pairing(). pair_poll() gives an empty user_id, since the owner is known only from
// what deliver_pairing() returns. last_seen_at starts at `now`, so the idle time runs from the
// moment of issue.
Issued issue_session(std::string_view user_id, const Device& device, int64_t now) {
    Issued issued;
    issued.token = crypto::random_token(token_bytes);
    issued.session.id = crypto::random_token(id_bytes);
    issued.session.user_id = user_id;
    issued.session.token_hash = token_hash(issued.token);
    issued.session.device = device;
    issued.session.created_at = now;
    issued.session.last_seen_at = now;
    return issued;
}

// Folds a two-letter code to upper case and turns the rest into "unknown": "de" gives "DE", while
// "", "DEU" and "d1" give "unknown". The folding must come before the range test, which knows
// upper case only.
std::string country_of(std::string_view header) {
    if (header.size() == 2) {
        std::string code;
        for (char c : header) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c < 'A' || c > 'Z')
                return "unknown";
            code += c;
        }
        return code;
    }
    return "unknown";
}

// Lets answerable() turn away a text that cannot be a code before it is hashed and looked up.
bool is_code(std::string_view code) { return code.size() == 43 && crypto::is_base64url(code); }

Reply rate_limited() {
    return error_reply("RATE_LIMITED", "Too many requests. Try again in a minute.");
}

// Covers a code approved, rejected or already delivered. The reason "used" lets a client tell this
// NOT_FOUND from an expired code, whose reason is "expired", and from an unknown one, which has
// none.
Reply used_code() {
    return error_reply("NOT_FOUND", "This code was used already.", {{"reason", "used"}});
}

} // namespace

// The limiters read options_, not the parameter, which has been moved from by then. Members are
// initialized in the order the class declares them, so options_ must stay declared before both
// limiters.
Api::Api(storage::Storage& storage, Options options, RevocationListener* revocations)
    : storage_(storage),
      options_(std::move(options)),
      revocations_(revocations),
      sign_in_limiter_(options_.rate_limits.sign_ins, options_.rate_limits.window_ms),
      pairing_answer_limiter_(options_.rate_limits.pairing_answers, options_.rate_limits.window_ms) {
    // A caller may supply its own clock, as the fuzz target does to move time forward; without one
    // the system's is used.
    if (!options_.clock)
        options_.clock = system_clock();
}

// Tells the listener, if there is one, which sessions ended. The handlers call this only after
// storage has reported the ending, so the listener does not hear of one that failed. An empty
// list, as when a delivery replaced no session, is not passed on.
void Api::revoked(std::string_view user_id, std::span<const std::string> session_ids,
                  std::string_view reason) {
    if (revocations_ && !session_ids.empty())
        revocations_->sessions_revoked(user_id, session_ids, reason);
}

// Being noexcept, this ends the process if an exception gets out, so dispatch() runs inside a try.
// The log callback is called from the catch blocks, outside that try, and so must not throw.
Reply Api::handle(const Request& request) noexcept {
    try {
        return dispatch(request);
    } catch (const std::exception& e) {
        // The exception's text goes to the log only; the client gets the general INTERNAL message.
        if (options_.log)
            options_.log(std::string("[api] unexpected failure: ") + e.what());
    } catch (...) {
        if (options_.log)
            options_.log("[api] unexpected failure");
    }
    // Building the reply allocates memory and may itself throw, for instance when memory ran out
    // in the first place. The fallback, a bare 500 with a null body, needs no allocation.
    try {
        return internal_error();
    } catch (...) {
        return Reply{500, nullptr};
    }
}

// Compares method and path exactly, so a known path with the wrong method gets the same NOT_FOUND
// as an unknown path. The path is expected without its query.
Reply Api::dispatch(const Request& r) {
    struct Route {
        std::string_view method;
        std::string_view path;
        Reply (Api::*handler)(const Request&);
    };
    // A row says nothing about who may call: a handler that needs a session has to call
    // authenticate() or pairing_request() itself.
    static constexpr Route routes[] = {
        {"POST", "/v1/auth/anonymous", &Api::sign_in_anonymous},
        {"POST", "/v1/auth/pair/start", &Api::pair_start},
        {"POST", "/v1/auth/pair/poll", &Api::pair_poll},
        {"POST", "/v1/auth/pair/lookup", &Api::pair_lookup},
        {"POST", "/v1/auth/pair/approve", &Api::pair_approve},
        {"POST", "/v1/auth/pair/reject", &Api::pair_reject},
        {"POST", "/v1/auth/logout", &Api::logout},
        {"GET", "/v1/me", &Api::me},
        {"PUT", "/v1/me/username", &Api::set_username},
        {"GET", "/v1/me/sessions", &Api::sessions},
    };
    for (const auto& route : routes)
        if (route.method == r.method && route.path == r.path)
            return (this->*route.handler)(r);

    // This path ends in an id, so it cannot be a row of the table. "/v1/me/sessions/abc" gives the
    // id "abc"; an empty id or one with a further slash falls through to NOT_FOUND.
    constexpr std::string_view session_prefix = "/v1/me/sessions/";
    if (r.method == "DELETE" && r.path.starts_with(session_prefix)) {
        const auto id = r.path.substr(session_prefix.size());
        if (!id.empty() && id.find('/') == std::string_view::npos)
            return revoke_session(r, id);
    }
    return error_reply("NOT_FOUND", "There is no such endpoint.");
}

// Logs what storage said and hides it from the client. `operation` is worded to fit the sentence,
// as in "[storage] finding a session failed: ...".
Reply Api::storage_failed(std::string_view operation, const std::string& message) {
    if (options_.log)
        options_.log("[storage] " + std::string(operation) + " failed: " + message);
    return internal_error();
}

// The signature is the HMAC-SHA256 of the label, a newline and the device id, keyed with the
// secret's text as configured. Its 32 bytes arrive as 64 hex digits, so with the label "fuzz-lbl"
// and the device "abc" the signed message is "fuzz-lbl", a newline, "abc". The comparison takes
// constant time so that its duration does not tell how many bytes matched.
bool Api::signature_ok(std::string_view signature, std::string_view device_id) const {
    std::string given;
    if (signature.size() != 64 || !crypto::unhex(signature, given))
        return false;
    const std::string message = options_.config.signing_label + "\n" + std::string(device_id);
    return crypto::equal_constant_time(
        given, crypto::hmac_sha256(options_.config.signing_secret, message));
}

// Accepts the scheme in upper or lower case, as HTTP asks. The scheme text includes its space, so
// the length test both demands at least one character of token and keeps the loop within the
// header.
std::expected<Session, Reply> Api::authenticate(const Request& request) {
    constexpr std::string_view scheme = "bearer ";
    std::string_view header = request.authorization;
    if (header.size() <= scheme.size())
        return std::unexpected(unauthorized());
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return std::unexpected(unauthorized());
    }
    return authenticate_token(header.substr(scheme.size()));
}

// Turns a token into its live session or the reply that refuses it. Revocation is tested before
// idleness, so a session that is both gets SESSION_REVOKED with its reason.
std::expected<Session, Reply> Api::authenticate_token(std::string_view token) {
    // A text that cannot be a token is refused without a hash or a trip to storage.
    if (token.size() != 43 || !crypto::is_base64url(token))
        return std::unexpected(unauthorized());

    auto found = storage_.session_by_token_hash(token_hash(token));
    if (!found)
        return std::unexpected(storage_failed("finding a session", found.error()));
    if (!*found)
        return std::unexpected(unauthorized());
    Session session = std::move(**found);
    if (session.revoked_at)
        return std::unexpected(error_reply("SESSION_REVOKED", "This session was signed out.",
                                           {{"revokeReason", session.revoke_reason.value_or("revoked")}}));
    const int64_t now = options_.clock();
    // A session idle for exactly idle_ms is still accepted; one millisecond more and it has
    // expired.
    if (now - session.last_seen_at > options_.limits.idle_ms)
        return std::unexpected(
            error_reply("SESSION_EXPIRED", "This session has expired. Sign in again."));
    // With a last use at 0, a request at 59'999 writes nothing and one at 60'000 does. The stored
    // time may thus lag by just under a minute.
    if (now - session.last_seen_at >= touch_interval_ms) {
        if (auto touched = storage_.touch_session(session.id, now); !touched)
            return std::unexpected(storage_failed("recording a session's use", touched.error()));
        // Keeps the copy in step with storage; pair_answer() compares this value with its own time
        // to see whether another write is needed.
        session.last_seen_at = now;
    }
    return session;
}

// A request whose body describes the calling device: a guest sign-in, or a
// computer asking for a pairing code.
static std::expected<Device, Reply> device_request(const Request& request) {
    auto body = parse_object(request.body);
    if (!body)
        return std::unexpected(bad_request(body.error()));
    auto device = read_device(*body);
    if (!device)
        return std::unexpected(bad_request(device.error()));
    return std::move(*device);
}

// --------------------------------------------------------------------------
// Guest sign-in

Reply Api::sign_in_anonymous(const Request& request) {
    // Counted before the body is read, so malformed requests use up the allowance too.
    // pair_start() draws on the same limiter, hence the two share one allowance per address.
    if (!sign_in_limiter_.take(request.client_address, options_.clock()))
        return rate_limited();
    // The body has to be read before the signature can be checked, because the signature covers
    // the deviceId in it.
    auto device = device_request(request);
    if (!device)
        return device.error();
    // The signature proves the request comes from a build of the app, which
    // keeps scripts from minting guest accounts in bulk.
    if (!signature_ok(request.signature, device->device_id))
        return error_reply("BAD_SIGNATURE", "The request signature is not valid.");

    const int64_t now = options_.clock();
    Account account;
    account.user_id = crypto::random_uuid();
    account.kind = "anonymous";
    account.created_at = now;
    // Account and session go to storage in one call and share one time of creation.
    Issued issued = issue_session(account.user_id, *device, now);
    if (auto created = storage_.create_account(account, issued.session); !created)
        return storage_failed("creating a guest account", created.error());
    return Reply{200, {{"token", issued.token},
                       {"sessionId", issued.session.id},
                       {"account", account_json(account)}}};
}

// --------------------------------------------------------------------------
// Pairing a computer

Reply Api::pair_start(const Request& request) {
    if (!sign_in_limiter_.take(request.client_address, options_.clock()))
        return rate_limited();
    auto device = device_request(request);
    if (!device)
        return device.error();

    const int64_t now = options_.clock();
    // Each start clears out old pairings on the way. The new pairing does not depend on that, so a
    // failure is logged and the request goes on.
    if (auto forgotten = storage_.forget_pairings(now - keep_expired_pairings_ms); !forgotten)
        if (options_.log)
            options_.log("[storage] forgetting old pairings failed: " + forgotten.error());

    // Two secrets for two sides: the code is what the phone presents to look up and answer, the
    // poll secret what the computer presents to collect the sign-in. Knowing the code alone is
    // therefore not enough to fetch the token.
    const std::string code = crypto::random_token(code_bytes);
    const std::string poll_secret = crypto::random_token(poll_secret_bytes);
    Pairing pairing;
    pairing.id = crypto::random_token(id_bytes);
    pairing.poll_secret_hash = token_hash(poll_secret);
    pairing.code_hash = token_hash(code);
    // Kept for later: pair_poll() issues the session for this device, and pair_lookup() shows its
    // model and platform, with the country, to the phone.
    pairing.device = *device;
    pairing.country = country_of(request.country);
    pairing.created_at = now;
    pairing.expires_at = now + options_.pairing_ttl_ms;
    if (auto created = storage_.create_pairing(pairing); !created)
        return storage_failed("creating a pairing", created.error());
    return Reply{200, {{"pairId", pairing.id},
                       {"pollSecret", poll_secret},
                       {"code", code},
                       {"pollMs", options_.poll_interval_ms},
                       {"expiresAt", time_json(pairing.expires_at)}}};
}

// Reports where a pairing stands and, once it is approved, hands out the sign-in. The caller has
// no session yet; the pair id and the poll secret stand in for one.
Reply Api::pair_poll(const Request& request) {
    auto body = parse_object(request.body);
    if (!body)
        return bad_request(body.error());
    auto pair_id = text_field(*body, "pairId", 1, 64);
    if (!pair_id)
        return bad_request(pair_id.error());
    auto poll_secret = text_field(*body, "pollSecret", 1, 64);
    if (!poll_secret)
        return bad_request(poll_secret.error());

    auto found = storage_.pairing(*pair_id);
    if (!found)
        return storage_failed("finding a pairing", found.error());
    // A wrong secret reads like an unknown pairing: nothing tells a guesser
    // which pairings exist.
    if (!*found || !crypto::equal_constant_time((*found)->poll_secret_hash, token_hash(*poll_secret)))
        return error_reply("NOT_FOUND", "There is no such pairing.");
    // A snapshot: the pairing may change in storage after this read, which is why
    // deliver_pairing() can still come back empty below.
    const Pairing& pairing = **found;
    const int64_t now = options_.clock();
    const auto status = [](std::string_view name) { return Reply{200, {{"status", name}}}; };

    // Expiry of an unanswered pairing is worked out from the clock, not read from its status. It
    // applies from expires_at itself onwards, the same bound answerable() uses.
    switch (pairing.status) {
    case PairingStatus::Pending:
    case PairingStatus::Scanned:
        if (now >= pairing.expires_at)
            return status("expired");
        return status(storage::status_name(pairing.status));
    case PairingStatus::Rejected:
        return status("rejected");
    case PairingStatus::Delivered:
        // The sign-in was handed out once; the computer starts afresh.
    case PairingStatus::Lapsed:
        // Or the phone that approved it has signed out since.
        return status("expired");
    case PairingStatus::Approved:
        break;
    }

    // An approval given in time is delivered even when the poll comes after
    // the code's expiry.
    Issued issued = issue_session("", pairing.device, now);
    // Storage names the owner and the sessions ended to stay within the limits.
    auto delivered = storage_.deliver_pairing(pairing.id, issued.session, options_.limits);
    if (!delivered)
        return storage_failed("delivering a pairing", delivered.error());
    if (!*delivered) // another poll took it first, or the approving session ended
        return status("expired");
    // Comes before the account is read: the replaced sessions have ended already, and the listener
    // must hear of it even if that read fails.
    revoked((*delivered)->user_id, (*delivered)->replaced, "replaced");
    auto account = storage_.account((*delivered)->user_id);
    if (!account)
        return storage_failed("reading an account", account.error());
    if (!*account)
        return error_reply("NOT_FOUND", "The account that approved this pairing is gone.");
    return Reply{200, {{"status", "approved"},
                       {"token", issued.token},
                       {"sessionId", issued.session.id},
                       {"account", account_json(**account)}}};
}

// The pairing a phone names by its code, if it can still be answered;
// otherwise the reply that says why not.
std::expected<Pairing, Reply> Api::answerable(const json& body, int64_t now) {
    // The bound of 64 only limits what is looked at; is_code() then insists on 43. A code of 50
    // characters passes here and is refused there.
    auto code = text_field(body, "code", 1, 64);
    if (!code)
        return std::unexpected(bad_request(code.error()));
    if (!is_code(*code))
        return std::unexpected(bad_request("That isn't a sign-in code."));
    auto found = storage_.pairing_by_code_hash(token_hash(*code));
    if (!found)
        return std::unexpected(storage_failed("finding a pairing", found.error()));
    if (!*found)
        return std::unexpected(
            error_reply("NOT_FOUND", "This code is not known. Check the code on your computer."));
    Pairing pairing = std::move(**found);
    // Status is tested before the time, so a code that was answered and has since expired is
    // reported as used.
    const bool open =
        pairing.status == PairingStatus::Pending || pairing.status == PairingStatus::Scanned;
    if (!open)
        return std::unexpected(used_code());
    if (now >= pairing.expires_at)
        return std::unexpected(
            error_reply("NOT_FOUND", "This code has expired.", {{"reason", "expired"}}));
    return pairing;
}

// The common front of lookup, approval and rejection: session, rate limit, body, pairing, in that
// order. A lookup followed by an approval takes two from the session's allowance. The `now` handed
// back lets the handler's later steps use the same instant as the expiry test.
std::expected<Api::PairingRequest, Reply> Api::pairing_request(const Request& request) {
    auto session = authenticate(request);
    if (!session)
        return std::unexpected(session.error());
    const int64_t now = options_.clock();
    // Per session rather than per address: phones share addresses behind
    // carriers' gateways, and only a signed-in phone gets this far.
    if (!pairing_answer_limiter_.take(session->id, now))
        return std::unexpected(rate_limited());
    auto body = parse_object(request.body);
    if (!body)
        return std::unexpected(bad_request(body.error()));
    auto pairing = answerable(*body, now);
    if (!pairing)
        return std::unexpected(pairing.error());
    return PairingRequest{std::move(*session), std::move(*pairing), now};
}

// Shows the phone who is asking before its user decides, and marks the pairing scanned so that the
// computer's next poll can say so.
Reply Api::pair_lookup(const Request& request) {
    auto asked = pairing_request(request);
    if (!asked)
        return asked.error();
    const auto& pairing = asked->pairing;
    const int64_t now = asked->now;
    auto marked = storage_.mark_scanned(pairing.id, now);
    if (!marked)
        return storage_failed("marking a pairing scanned", marked.error());
    // answerable() found the pairing open a moment ago; false here means it no longer was when
    // storage came to mark it.
    if (!*marked)
        return used_code();
    return Reply{200, {{"model", pairing.device.model.empty() ? json(nullptr)
                                                              : json(pairing.device.model)},
                       {"platform", pairing.device.platform},
                       {"country", pairing.country},
                       {"expiresAt", time_json(pairing.expires_at)}}};
}

Reply Api::pair_approve(const Request& request) { return pair_answer(request, storage::Answer::Approve); }
Reply Api::pair_reject(const Request& request) { return pair_answer(request, storage::Answer::Reject); }

// Records the phone's decision. No token is issued here: the computer gets its session from its
// next poll.
Reply Api::pair_answer(const Request& request, storage::Answer answer) {
    auto asked = pairing_request(request);
    if (!asked)
        return asked.error();
    // The session's id goes along with the user's because an approval lasts only as long as the
    // session that gave it; once that has ended, pair_poll() answers "expired".
    auto answered = storage_.answer_pairing(asked->pairing.id, answer, asked->session.user_id,
                                            asked->session.id, asked->now);
    if (!answered)
        return storage_failed("answering a pairing", answered.error());
    if (!*answered) // answered by another request in the meantime
        return used_code();
    // The new computer's session may push the user over the session limit,
    // which replaces the longest idle one. The phone that approved it is in
    // use right now, whatever its coarse last-seen time says, so it must not
    // be the one replaced.
    if (answer == storage::Answer::Approve && asked->session.last_seen_at < asked->now)
        if (auto touched = storage_.touch_session(asked->session.id, asked->now); !touched)
            return storage_failed("recording a session's use", touched.error());
    return Reply{200, {{"status", answer == storage::Answer::Approve ? "approved" : "rejected"}}};
}

// --------------------------------------------------------------------------
// The account and its sessions

Reply Api::me(const Request& request) {
    auto session = authenticate(request);
    if (!session)
        return session.error();
    return account_reply(session->user_id);
}

// Reads the account afresh, so set_username() answers with what is now stored.
Reply Api::account_reply(std::string_view user_id) {
    auto account = storage_.account(user_id);
    if (!account)
        return storage_failed("reading an account", account.error());
    // A session whose account is gone is treated as no sign-in at all.
    if (!*account)
        return unauthorized();
    return Reply{200, account_json(**account)};
}

Reply Api::set_username(const Request& request) {
    auto session = authenticate(request);
    if (!session)
        return session.error();
    auto body = parse_object(request.body);
    if (!body)
        return bad_request(body.error());
    // Only presence and type are tested here. A text that is too short or too long goes on to
    // check_username() and gets USERNAME_INVALID instead of BAD_REQUEST.
    const auto found = body->find("username");
    if (found == body->end() || !found->is_string())
        return bad_request("\"username\" must be a text.");
    const auto& username = found->get_ref<const std::string&>();
    if (auto allowed = check_username(username); !allowed)
        return error_reply("USERNAME_INVALID", allowed.error());
    // There is no look beforehand whether the name is free, as another request could take it
    // between the look and the write; storage decides and reports Taken.
    auto outcome = storage_.set_username(session->user_id, username);
    if (!outcome)
        return storage_failed("setting a user name", outcome.error());
    switch (*outcome) {
    case storage::UsernameOutcome::Taken:
        return error_reply("USERNAME_TAKEN", "That user name is taken.");
    case storage::UsernameOutcome::NoAccount:
        return unauthorized();
    case storage::UsernameOutcome::Set:
        break;
    }
    return account_reply(session->user_id);
}

Reply Api::sessions(const Request& request) {
    auto session = authenticate(request);
    if (!session)
        return session.error();
    const int64_t now = options_.clock();
    // The oldest last use still listed is `now` less the idle limit, in line with the expiry test
    // in authenticate_token().
    auto live = storage_.live_sessions(session->user_id, now - options_.limits.idle_ms);
    if (!live)
        return storage_failed("listing sessions", live.error());
    json list = json::array();
    for (const auto& s : *live)
        list.push_back(session_json(s, s.id == session->id));
    return Reply{200, {{"sessions", std::move(list)}}};
}

Reply Api::revoke_session(const Request& request, std::string_view session_id) {
    auto session = authenticate(request);
    if (!session)
        return session.error();
    // The user's id goes along so that the id of someone else's session is answered like one that
    // does not exist.
    auto ended = storage_.revoke_session(session->user_id, session_id, "revoked", options_.clock());
    if (!ended)
        return storage_failed("revoking a session", ended.error());
    if (!*ended)
        return error_reply("NOT_FOUND", "There is no such session.");
    const std::string ids[] = {std::string(session_id)};
    revoked(session->user_id, ids, "revoked");
    return Reply{200, {{"ok", true}}};
}

// Ends the calling session, or with "all" set to true all the user's sessions; without the field
// it is just this one.
Reply Api::logout(const Request& request) {
    auto session = authenticate(request);
    if (!session)
        return session.error();
    auto body = parse_object(request.body);
    if (!body)
        return bad_request(body.error());
    auto all = bool_field(*body, "all", false);
    if (!all)
        return bad_request(all.error());
    const int64_t now = options_.clock();
    if (*all) {
        // Returns the ids of the sessions it ended, which the listener needs.
        auto ended = storage_.revoke_all_sessions(session->user_id, "logout", now);
        if (!ended)
            return storage_failed("signing out everywhere", ended.error());
        revoked(session->user_id, *ended, "logout");
    } else {
        auto ended = storage_.revoke_session(session->user_id, session->id, "logout", now);
        if (!ended)
            return storage_failed("signing out", ended.error());
        // False means another request ended the session since authenticate() read it. The caller
        // is signed out either way, so the reply stays ok, but there is nothing new to announce.
        if (*ended)
            revoked(session->user_id, std::span(&session->id, 1), "logout");
    }
    return Reply{200, {{"ok", true}}};
}

} // namespace whiskly::server::api
