#pragma once

// Everything the service keeps: accounts, their sessions, pending pairings
// of computers, and the web bundles published for the desktop shells. Written
// once, over the small database interface of db.hpp, for both databases:
// SQLite embedded in the data directory, or PostgreSQL shared by several
// service nodes (open.hpp picks one).
//
// Each call is one atomic step: the rules that must hold under concurrent
// requests (a pairing is answered once, an approval is delivered once, a
// user keeps at most so many sessions) are decided inside the database, not
// by a read followed by a write in the caller. Rules that span several rows
// of one user run in transact(), which holds that user's row locked. Safe to
// call from any thread. Times are milliseconds since the Unix epoch.

#include "storage/db.hpp"
#include "storage/migration.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// Web-bundle updates ------------------------------------------------------

enum class OtaKind {
    Bundle,   // a web bundle to download
    Rollback, // shells go back to the bundle they were built with
    Unknown,  // written by a later service; offered to nobody
};

std::string_view kind_name(OtaKind kind);
OtaKind parse_kind(std::string_view name);

// One file of a published bundle: its bundle-relative path and the content
// hash that names its bytes.
struct OtaFile {
    std::string key;
    std::string hash;
    bool operator==(const OtaFile&) const = default;
};

// What was published for one app, platform, runtime version and channel.
// Entries never change once published; the newest one (the highest number)
// is what shells are offered.
struct OtaEntry {
    std::string id; // a UUID
    std::string slug;
    std::string platform;
    std::string runtime_version;
    std::string channel;
    OtaKind kind = OtaKind::Bundle;
    std::string created_at;     // ISO 8601: when the bundle was built, or the rollback published
    int64_t number = 0;         // given by publish_ota: one more than the app's and platform's last
    int64_t published_at = 0;
    std::vector<OtaFile> files; // ascending by key (bytewise); none for a rollback
};

// The bytes of one file content, named by their content hash. A view: the
// publisher holds the bytes while they are stored.
struct OtaContent {
    std::string hash;
    std::string_view bytes;
};

struct OtaPublished {
    int64_t number = 0;       // the entry's number
    int64_t new_contents = 0; // contents that were not stored before
};

// What a transact() body works with: statements inside the transaction that
// holds the user's row.
class Transaction {
public:
    // One statement, with "?" for each parameter (see db.hpp).
    db::Rows query(std::string_view sql, const db::Params& params = {}) {
        return connection_.query(sql, params);
    }
    const std::string& user_id() const { return user_id_; }

private:
    friend class Storage;
    Transaction(db::Connection& connection, std::string user_id)
        : connection_(connection), user_id_(std::move(user_id)) {}
    db::Connection& connection_;
    std::string user_id_;
};

class Storage {
public:
    // Uses `database` as it is; open.hpp opens one and brings its schema up
    // to date with prepare().
    explicit Storage(std::unique_ptr<db::Database> database);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Applies what the database lacks of `migrations`, then, when that is
    // the whole list, checks that every table and column the queries use is
    // there. Tests pass a prefix of the list to build a database as an older
    // service left it.
    Result<void> prepare(std::span<const Migration> migrations);

    db::Database& database() { return *db_; }

    // The schema version the database is at.
    Result<int> schema_version();

    // Transactions --------------------------------------------------------

    // How often a transaction meeting a deadlock, a serialization failure or
    // a lock not granted in time runs again before its caller hears of it.
    static constexpr int max_attempts = 5;

    // Runs `body(Transaction&)`, which answers a Result, in one transaction
    // that holds the row of the account `user_id` locked: bodies for one
    // user take turns, on every node, and each sees what the one before it
    // committed. Everything the body wrote is rolled back when it answers a
    // failure, when one of its statements fails, or when the commit does.
    // A conflict runs the whole body again (at most max_attempts times), so
    // a body does database work only: no network I/O, nothing sent to a
    // socket; publish events once transact() has returned. A user without
    // an account is a failure, and the body doesn't run.
    template <class F>
    auto transact(std::string_view user_id, F&& body) -> std::invoke_result_t<F&, Transaction&> {
        return answer_of(&Storage::run_transaction, user_id, body);
    }

    // Runs `body(Transaction&)` in one transaction that only reads, and sees
    // the database as of one moment: every statement of it reads what one
    // commit left, never half of the next. It takes no lock, so writers go
    // on meanwhile (on SQLite too: it runs on a reader beside the writer),
    // and a body only reads. A user without an account is a failure, and the
    // body doesn't run.
    template <class F>
    auto snapshot(std::string_view user_id, F&& body) -> std::invoke_result_t<F&, Transaction&> {
        return answer_of(&Storage::run_snapshot, user_id, body);
    }

    // Accounts -------------------------------------------------------------

    // Creates `account` together with the session that signed it in; an
    // account never exists without one.
    Result<void> create_account(const Account& account, const Session& first);
    Result<std::optional<Account>> account(std::string_view user_id);

    // Claims `username` for the account. Names are unique regardless of
    // case; claiming the account's own name again succeeds.
    Result<UsernameOutcome> set_username(std::string_view user_id, std::string_view username);

    // Sessions -------------------------------------------------------------

    // Adds `session` (with created_at as "now"). When the user would then
    // have more than `limits.max_per_user` live sessions, the ones idle the
    // longest are revoked with reason "replaced"; their ids are returned.
    Result<std::vector<std::string>> create_session(const Session& session,
                                                    const SessionLimits& limits);
    Result<std::optional<Session>> session_by_token_hash(std::string_view token_hash);
    Result<void> touch_session(std::string_view session_id, int64_t now);

    // The user's sessions that are neither revoked nor idle since before
    // `idle_since`, most recently used first.
    Result<std::vector<Session>> live_sessions(std::string_view user_id, int64_t idle_since);

    // Revokes one session of the user; false when the user has no such
    // session (unknown, another user's, or revoked already).
    Result<bool> revoke_session(std::string_view user_id, std::string_view session_id,
                                std::string_view reason, int64_t now);

    // Revokes every unrevoked session of the user; returns their ids.
    Result<std::vector<std::string>> revoke_all_sessions(std::string_view user_id,
                                                         std::string_view reason, int64_t now);

    // Pairings -------------------------------------------------------------

    Result<void> create_pairing(const Pairing& pairing);
    Result<std::optional<Pairing>> pairing(std::string_view pair_id);
    Result<std::optional<Pairing>> pairing_by_code_hash(std::string_view code_hash);

    // Pending becomes scanned; false when the pairing is neither pending nor
    // scanned, or has expired by `now`.
    Result<bool> mark_scanned(std::string_view pair_id, int64_t now);

    // Approves or rejects on behalf of the session `session_id` of `user_id`,
    // once: false when the pairing was answered already or has expired by
    // `now`.
    Result<bool> answer_pairing(std::string_view pair_id, Answer answer, std::string_view user_id,
                                std::string_view session_id, int64_t now);

    // Turns an approved pairing into `session` (its user id is filled in from
    // the approval) and marks it delivered, once: nothing when the pairing is
    // not approved or was delivered already. An approval whose session has
    // ended since (signed out, revoked or replaced) lapses instead and
    // delivers nothing: signing out must leave no sign-in waiting to be
    // collected. Decided under the same lock as signing out, so the two never
    // overlap.
    Result<std::optional<Delivery>> deliver_pairing(std::string_view pair_id,
                                                    const Session& session,
                                                    const SessionLimits& limits);

    // Removes pairings that expired before `cutoff`.
    Result<void> forget_pairings(int64_t cutoff);

    // Web-bundle updates ---------------------------------------------------

    // Stores `entry` with the next number of its slug and platform (its own
    // `number` is ignored), together with `contents`, each kept once however
    // many entries and files share it. Every file's hash must be among
    // `contents` or stored already. Publishers on several nodes take turns.
    Result<OtaPublished> publish_ota(const OtaEntry& entry, std::span<const OtaContent> contents);

    // The entry with the highest number for these four, with its files.
    Result<std::optional<OtaEntry>> newest_ota(std::string_view slug, std::string_view platform,
                                               std::string_view runtime_version,
                                               std::string_view channel);

    // The bytes stored under a content hash.
    Result<std::optional<std::string>> ota_content(std::string_view hash);

private:
    Result<void> run_transaction(std::string_view user_id,
                                 const std::function<Result<void>(Transaction&)>& body);
    Result<void> run_snapshot(std::string_view user_id,
                              const std::function<Result<void>(Transaction&)>& body);

    using Runner = Result<void> (Storage::*)(std::string_view,
                                             const std::function<Result<void>(Transaction&)>&);

    // What `body` answered, run by `run`; a failed answer fails the run (a
    // transaction rolls back), and the run's own failure wins over it.
    template <class F>
    auto answer_of(Runner run, std::string_view user_id, F& body)
        -> std::invoke_result_t<F&, Transaction&> {
        using Answer = std::invoke_result_t<F&, Transaction&>;
        std::optional<Answer> answer;
        auto ran = (this->*run)(user_id, [&](Transaction& transaction) -> Result<void> {
            answer.emplace(body(transaction));
            if (!*answer)
                return failure(answer->error());
            return {};
        });
        if (!ran)
            return failure(ran.error());
        return std::move(*answer);
    }

    std::unique_ptr<db::Database> db_;
};

} // namespace whiskly::server::storage
