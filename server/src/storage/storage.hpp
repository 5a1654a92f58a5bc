#pragma once

// Everything the service keeps: accounts, their sessions and pending pairings
// of computers. One interface with one implementation per database (SQLite
// embedded today, PostgreSQL for deployments with several service nodes).
//
// Each call is one atomic step: the rules that must hold under concurrent
// requests (a pairing is answered once, an approval is delivered once, a
// user keeps at most so many sessions) are decided inside the database, not
// by a read followed by a write in the caller. Implementations are safe to
// call from any thread. Times are milliseconds since the Unix epoch.

#include "support/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::storage {

struct Deletion {
    int64_t requested_at = 0;
    int64_t purge_after = 0;
};

struct Account {
    std::string user_id;
    std::string kind; // "anonymous" or "user"
    std::vector<std::string> providers;
    std::optional<std::string> username;
    std::optional<std::string> display_name;
    int64_t created_at = 0;
    std::optional<Deletion> deletion;
};

// What a client says about itself when it signs in or asks to be paired.
struct Device {
    std::string device_id;
    std::string platform;
    std::string model;
    std::string record; // the whole device record as JSON text
};

struct Session {
    std::string id;         // public: names the session in the session list
    std::string user_id;
    std::string token_hash; // SHA-256 of the bearer token, hex; the token itself is never kept
    Device device;
    int64_t created_at = 0;
    int64_t last_seen_at = 0;
    std::optional<int64_t> revoked_at;
    std::optional<std::string> revoke_reason;
};

struct SessionLimits {
    int max_per_user = 10;
    int64_t idle_ms = 365LL * 24 * 60 * 60 * 1000; // a session unused this long has expired
};

// Lapsed: approved, but the session that approved it ended before the
// computer collected its sign-in.
enum class PairingStatus { Pending, Scanned, Approved, Rejected, Delivered, Lapsed };

std::string_view status_name(PairingStatus status);
std::optional<PairingStatus> parse_status(std::string_view name);

struct Pairing {
    std::string id;
    std::string poll_secret_hash; // hex SHA-256
    std::string code_hash;        // hex SHA-256 of the code shown on the computer
    PairingStatus status = PairingStatus::Pending;
    Device device;                // the computer's
    std::string country;
    int64_t created_at = 0;
    int64_t expires_at = 0;
    std::optional<std::string> answered_by;      // user id of the phone that approved or rejected
    std::optional<std::string> answered_session; // and the id of its session
};

enum class UsernameOutcome { Set, Taken, NoAccount };

enum class Answer { Approve, Reject };

// A session created by delivering an approved pairing.
struct Delivery {
    std::string user_id;
    std::vector<std::string> replaced; // ids of sessions revoked to stay within the limit
};

class Storage {
public:
    virtual ~Storage() = default;

    // The schema version the database is at.
    virtual Result<int> schema_version() = 0;

    // Accounts -------------------------------------------------------------

    // Creates `account` together with the session that signed it in; an
    // account never exists without one.
    virtual Result<void> create_account(const Account& account, const Session& first) = 0;
    virtual Result<std::optional<Account>> account(std::string_view user_id) = 0;

    // Claims `username` for the account. Names are unique regardless of
    // case; claiming the account's own name again succeeds.
    virtual Result<UsernameOutcome> set_username(std::string_view user_id,
                                                 std::string_view username) = 0;

    // Sessions -------------------------------------------------------------

    // Adds `session` (with created_at as "now"). When the user would then
    // have more than `limits.max_per_user` live sessions, the ones idle the
    // longest are revoked with reason "replaced"; their ids are returned.
    virtual Result<std::vector<std::string>> create_session(const Session& session,
                                                            const SessionLimits& limits) = 0;
    virtual Result<std::optional<Session>> session_by_token_hash(std::string_view token_hash) = 0;
    virtual Result<void> touch_session(std::string_view session_id, int64_t now) = 0;

    // The user's sessions that are neither revoked nor idle since before
    // `idle_since`, most recently used first.
    virtual Result<std::vector<Session>> live_sessions(std::string_view user_id,
                                                       int64_t idle_since) = 0;

    // Revokes one session of the user; false when the user has no such
    // session (unknown, another user's, or revoked already).
    virtual Result<bool> revoke_session(std::string_view user_id, std::string_view session_id,
                                        std::string_view reason, int64_t now) = 0;

    // Revokes every unrevoked session of the user; returns their ids.
    virtual Result<std::vector<std::string>> revoke_all_sessions(std::string_view user_id,
                                                                 std::string_view reason,
                                                                 int64_t now) = 0;

    // Pairings -------------------------------------------------------------

    virtual Result<void> create_pairing(const Pairing& pairing) = 0;
    virtual Result<std::optional<Pairing>> pairing(std::string_view pair_id) = 0;
    virtual Result<std::optional<Pairing>> pairing_by_code_hash(std::string_view code_hash) = 0;

    // Pending becomes scanned; false when the pairing is neither pending nor
    // scanned, or has expired by `now`.
    virtual Result<bool> mark_scanned(std::string_view pair_id, int64_t now) = 0;

    // Approves or rejects on behalf of the session `session_id` of `user_id`,
    // once: false when the pairing was answered already or has expired by
    // `now`.
    virtual Result<bool> answer_pairing(std::string_view pair_id, Answer answer,
                                        std::string_view user_id, std::string_view session_id,
                                        int64_t now) = 0;

    // Turns an approved pairing into `session` (its user id is filled in from
    // the approval) and marks it delivered, once: nothing when the pairing is
    // not approved or was delivered already. An approval whose session has
    // ended since (signed out, revoked or replaced) lapses instead and
    // delivers nothing: signing out must leave no sign-in waiting to be
    // collected. Decided under the same lock as signing out, so the two never
    // overlap.
    virtual Result<std::optional<Delivery>> deliver_pairing(std::string_view pair_id,
                                                            const Session& session,
                                                            const SessionLimits& limits) = 0;

    // Removes pairings that expired before `cutoff`.
    virtual Result<void> forget_pairings(int64_t cutoff) = 0;
};

} // namespace whiskly::server::storage
