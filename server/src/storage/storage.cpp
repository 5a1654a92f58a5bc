/*
 * Carries out the service's storage calls as SQL on a db::Database and turns the rows into
 * records. A public method wraps its work in guard, which makes database errors into failed
 * Results, and inside it calls read or write, which lease a connection, run the statements and
 * repeat them after a conflict. Changes to one user's sessions are ordered by locking that user's
 * account row, and migrations and web bundle publishing by fixed lock numbers. prepare has to
 * succeed before the other methods are used, because the migrations it applies create the tables
 * they query.
 */
#include "storage/storage.hpp"

#include "storage/records.hpp"
#include "support/clock.hpp"

#include <chrono>
#include <new>
#include <random>
#include <thread>
#include <type_traits>

namespace whiskly::server::storage {

// These words are stored in the pairings table, and several statements below spell them out, such
// as status IN ('pending', 'scanned'). Changing one here means changing those statements and the
// rows already stored.
std::string_view status_name(PairingStatus status) {
    switch (status) {
    case PairingStatus::Pending: return "pending";
    case PairingStatus::Scanned: return "scanned";
    case PairingStatus::Approved: return "approved";
    case PairingStatus::Rejected: return "rejected";
    case PairingStatus::Delivered: return "delivered";
    case PairingStatus::Lapsed: return "lapsed";
    }
    // Reached only by a value that none of the cases names.
    return "pending";
}

// Finds the status by comparing the name with status_name of each one, so the spelling is kept in
// one place. A new status must be added to this list as well, or its stored name reads back as
// nullopt. The match is exact, including letter case.
std::optional<PairingStatus> parse_status(std::string_view name) {
    for (auto status : {PairingStatus::Pending, PairingStatus::Scanned, PairingStatus::Approved,
                        PairingStatus::Rejected, PairingStatus::Delivered, PairingStatus::Lapsed})
        if (status_name(status) == name)
            return status;
    return std::nullopt;
}

// The stored form of an entry's kind, which publish_ota writes. parse_kind has to accept the same
// words.
std::string_view kind_name(OtaKind kind) {
    switch (kind) {
    case OtaKind::Bundle: return "bundle";
    case OtaKind::Rollback: return "rollback";
    case OtaKind::Unknown: break;
    }
    return "unknown";
}

// Unlike parse_status this has no failing case: a name it doesn't recognise, the empty one
// included, becomes Unknown, so the caller has to handle that value.
OtaKind parse_kind(std::string_view name) {
    if (name == "bundle")
        return OtaKind::Bundle;
    if (name == "rollback")
        return OtaKind::Rollback;
    return OtaKind::Unknown;
}

// The queries -------------------------------------------------------------

namespace {

using db::Connection;
using db::Params;

// Makes schema changes of nodes that start at the same time take turns;
// any fixed number works as long as every node uses the same one.
constexpr int64_t migration_lock_key = 0x77686b6c79; // NOLINT
// Makes publishers of web bundles on several nodes take turns, so each
// entry gets the next number; a different number from the one above.
constexpr int64_t ota_publish_lock_key = 0x77686b6c7a; // NOLINT

// A conflict means another transaction held what this one needed; waiting a
// little, and a different little for each, keeps the two from meeting again
// at once.
void pause_before_retry(int attempt) {
    // One generator per thread, seeded on the thread's first use, so threads need no lock around
    // it and don't follow one shared sequence.
    thread_local std::minstd_rand random(std::random_device{}());
    // The range grows with the attempts: 1 to 5 ms after the first, 1 to 15 ms after the third.
    // The attempt must be at least 1, or the upper bound falls below the lower one; the callers
    // count from 1.
    std::uniform_int_distribution<int> spread(1, 5 * attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(spread(random)));
}

// Runs inside catch blocks that rethrow afterwards, so it must not throw itself: the first error
// is the one that decides about a retry and reaches the caller.
void rollback(Connection& connection) noexcept {
    try {
        connection.exec("ROLLBACK");
    } catch (...) {
        // A broken connection has no transaction left to roll back; it is
        // opened again before its next use.
    }
}

// Statements that only read, each consistent on its own, on a reader
// connection. A read may safely run again after a conflict or a broken
// connection.
template <class F>
auto read(db::Database& database, F&& body) -> std::invoke_result_t<F&, Connection&> {
    // The body runs at most max_attempts times, and the error of the last attempt is the one
    // passed on. Since it may run again, it should build its result afresh each time and not add
    // to captured variables.
    for (int attempt = 1;; ++attempt) {
        try {
            // The lease ends with the try block, before the handler and the pause, so no
            // connection is held while sleeping and the next attempt asks for a new one.
            auto lease = database.connection(db::Use::Read);
            return body(*lease);
        } catch (const db::Error& error) {
            // Other troubles, a duplicate key for example, would come back the same on a second
            // run, so they are thrown at once.
            const bool again = error.trouble() == db::Trouble::Conflict ||
                               error.trouble() == db::Trouble::Lost;
            if (!again || attempt >= Storage::max_attempts)
                throw;
        }
        pause_before_retry(attempt);
    }
}

// `body` in one transaction that may write: every statement takes effect or
// none does. A conflict runs it again; a broken connection doesn't, since the
// commit may have happened.
template <class F>
auto write(db::Database& database, F&& body) -> std::invoke_result_t<F&, Connection&> {
    // As in read, the body can run several times, but each failed run is rolled back first. Only
    // what it does through the connection is undone; changes to captured variables stay.
    for (int attempt = 1;; ++attempt) {
        try {
            auto lease = database.connection(db::Use::Write);
            // Stands outside the inner try because a transaction that failed to begin needs no
            // rollback. The outer handler still sees the error and retries a conflict.
            database.begin_write(*lease);
            try {
                // A void result can't be kept in a variable across the COMMIT, hence the two
                // branches, which otherwise do the same.
                if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&>>) {
                    body(*lease);
                    lease->exec("COMMIT");
                    return;
                } else {
                    // The value is held until COMMIT has succeeded. Should COMMIT itself report a
                    // conflict, the value is dropped and the body runs again, so a caller never
                    // gets a result from work that was undone.
                    auto value = body(*lease);
                    lease->exec("COMMIT");
                    return value;
                }
            } catch (...) {
                // Catches everything, not just db::Error, so a BodyFailed or a failed allocation
                // also undoes the transaction. Those two then pass the outer handler and leave
                // without a retry.
                rollback(*lease);
                throw;
            }
        } catch (const db::Error& error) {
            // Narrower than the test in read: Lost isn't repeated here, as a second run could
            // apply the same change twice.
            if (error.trouble() != db::Trouble::Conflict || attempt >= Storage::max_attempts)
                throw;
        }
        pause_before_retry(attempt);
    }
}

// Turns what a storage call throws into its failed Result.
template <class F>
auto guard(F&& body) -> Result<std::invoke_result_t<F&>> {
    // Only db::Error and std::bad_alloc become failures. Other exceptions pass through, and
    // run_transaction and run_snapshot rely on that to catch BodyFailed outside the guard.
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (const db::Error& error) {
        return failure(error.what());
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
}

// Locks the account's row until the transaction ends, which makes changes
// to the user's sessions (and every transact() body) take turns across
// nodes. False when there is no such account.
bool lock_account(db::Database& database, Connection& connection, std::string_view user_id) {
    // The database supplies the locking clause, which is appended to the SELECT. Only
    // run_transaction acts on the answer; the other callers want just the ordering and go on when
    // the account is missing.
    return !connection
                .query("SELECT 1 FROM accounts WHERE user_id = ?" +
                           std::string(database.row_lock()),
                       Params().add(user_id))
                .empty();
}

// The values are bound by position, so their order has to follow session_columns. A new column
// needs a placeholder and an add() at the matching place.
void insert_session(Connection& connection, const Session& s) {
    connection.query("INSERT INTO sessions (" + std::string(session_columns) +
                         ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     Params()
                         .add(s.id)
                         .add(s.user_id)
                         .add(s.token_hash)
                         .add(s.device.device_id)
                         .add(s.device.platform)
                         .add(s.device.model)
                         .add(s.device.record)
                         .add(s.created_at)
                         .add(s.last_seen_at)
                         .add(s.revoked_at)
                         .add(s.revoke_reason));
}

// Inside a transaction.
std::vector<std::string> insert_session_within(db::Database& database, Connection& connection,
                                               const Session& s, const SessionLimits& limits) {
    // With the account locked, sign-ins of one user on different nodes take
    // turns, so each sees the sessions the other one added and the limit
    // holds.
    lock_account(database, connection, s.user_id);
    // The new session goes in first and the query below leaves out its id, so it counts towards
    // the limit but can't be picked for replacement. Sessions idle for longer than idle_ms aren't
    // counted or revoked: with created_at 5000 and idle_ms 1000, one last seen at 4000 counts and
    // one at 3999 doesn't.
    insert_session(connection, s);
    // The user's other live sessions, longest idle first.
    const auto others = connection.query(
        "SELECT id FROM sessions WHERE user_id = ? AND id <> ? AND revoked_at IS NULL "
        "AND last_seen_at >= ? ORDER BY last_seen_at ASC, created_at ASC",
        Params().add(s.user_id).add(s.id).add(s.created_at - limits.idle_ms));
    std::vector<std::string> replaced;
    // The 1 stands for the new session. With a limit of 5 and 5 others the surplus is 1, and the
    // longest idle one goes; with 3 others it is -1 and the loop doesn't run. The second loop
    // condition matters for a limit of 0, where the surplus is one more than there are rows.
    const int surplus = others.size() + 1 - limits.max_per_user;
    for (int row = 0; row < surplus && row < others.size(); ++row) {
        replaced.push_back(others.text(row, 0));
        // Replaced sessions are kept as revoked rows rather than deleted. The new session's
        // created_at serves as the time, so the end of the old one and the start of the new one
        // match exactly.
        connection.query("UPDATE sessions SET revoked_at = ?, revoke_reason = 'replaced' WHERE id = ?",
                         Params().add(s.created_at).add(replaced.back()));
    }
    return replaced;
}

// MAX over an empty table is NULL, which COALESCE turns into 0, so 0 means that no migration has
// been applied.
int current_version(Connection& connection) {
    const auto rows = connection.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    return rows.empty() ? 0 : static_cast<int>(rows.integer(0, 0));
}

// A column name can't be bound as a parameter, so it becomes part of the statement text and must
// be a fixed name from the code, as it is in both callers. The value is bound.
std::optional<Pairing> find_pairing(Connection& connection, std::string_view column,
                                    std::string_view value) {
    const auto rows = connection.query("SELECT " + std::string(pairing_columns) +
                                           " FROM pairings WHERE " + std::string(column) + " = ?",
                                       Params().add(value));
    if (rows.empty())
        return std::nullopt;
    return read_pairing(rows.row(0));
}

// Why a transact() body's work is undone: its own failure, or a user
// without an account.
struct BodyFailed {
    // This type isn't derived from db::Error, so write and read roll back without retrying and
    // guard lets it through, up to the handler in run_transaction or run_snapshot that turns the
    // message into a failure.
    std::string message;
};

} // namespace

Storage::Storage(std::unique_ptr<db::Database> database) : db_(std::move(database)) {}

Storage::~Storage() = default;

// Each pass of the loop applies at most one migration and then reads the version again. With a
// list of 3 and a database at version 1, the first pass applies version 2, the second version 3,
// and the third finds nothing left and leaves the loop.
Result<void> Storage::prepare(std::span<const Migration> list) {
    // Comes first because the loop uses the stored version as an index into the list, which works
    // only for versions numbered 1, 2, 3 and so on without gaps.
    if (auto numbered = check_numbering(list); !numbered)
        return numbered;
    const int known = static_cast<int>(list.size());
    const std::string where = db_->label() + ": ";
    // One transaction per migration, each holding the migration lock, so two
    // nodes starting together apply every change exactly once.
    for (;;) {
        // Stays null until a migration has been picked. The handler below uses it to tell a
        // failure to read the version from a failure of one particular migration.
        const Migration* applying = nullptr;
        try {
            auto lease = db_->connection(db::Use::Write);
            db_->begin_write(*lease);
            try {
                // Has to come before the version is read. A node that waited here then reads the
                // version the other node left behind and doesn't apply the same step again.
                db_->take_turns(*lease, migration_lock_key);
                // Goes through render because {int64} isn't SQL; it is filled in for the database
                // in use.
                lease->exec(db_->render("CREATE TABLE IF NOT EXISTS schema_version ("
                                        "version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
                                        "applied_at {int64} NOT NULL)"));
                const int current = current_version(*lease);
                // A database ahead of this list was changed by a newer service, so it is refused
                // and left as it was. The rollback is explicit because returning doesn't pass
                // through the catch block.
                if (current > known) {
                    rollback(*lease);
                    return failure(where + newer_schema_refusal(current, known));
                }
                // This COMMIT also keeps the schema_version table when the list is empty and no
                // migration pass has committed it.
                if (current == known) {
                    lease->exec("COMMIT");
                    break;
                }
                // Versions start at 1 and indexes at 0, so the entry at index current is the next
                // one to apply: a new database has version 0 and gets list[0].
                applying = &list[static_cast<size_t>(current)];
                lease->exec(db_->render(applying->sql));
                // Recorded in the same transaction as the change itself, so the stored version
                // can't run ahead of the schema or fall behind it.
                lease->query("INSERT INTO schema_version (version, description, applied_at) "
                             "VALUES (?, ?, ?)",
                             Params()
                                 .add(static_cast<int64_t>(applying->version))
                                 .add(applying->description)
                                 .add(system_now_ms()));
                lease->exec("COMMIT");
            } catch (...) {
                rollback(*lease);
                throw;
            }
        } catch (const db::Error& error) {
            // Nothing is retried here, not even a conflict. Migrations committed in earlier passes
            // stay, so a later call goes on from the one that failed.
            if (!applying)
                return failure(where + "cannot read the schema version: " + error.what());
            return failure(where + "schema migration " + std::to_string(applying->version) + " (" +
                           std::string(applying->description) + ") failed: " + error.what());
        }
    }
    // The queries' tables are all there only once the whole list has been
    // applied; tests stop short of it to build an older database.
    if (list.size() < migrations().size())
        return {};
    // Three outcomes are kept apart: a failure means the tables couldn't be examined, a text names
    // what is missing, and an empty optional means that the tables have what the queries need.
    Result<std::optional<std::string>> missing;
    try {
        // This read isn't inside guard, so its db::Error is caught here and stored as the failure.
        missing = read(*db_, [&](Connection& connection) {
            return missing_columns([&](std::string_view table) -> Result<std::vector<std::string>> {
                return db_->columns_of(connection, table);
            });
        });
    } catch (const db::Error& error) {
        missing = failure(error.what());
    }
    if (!missing)
        return failure("cannot read the tables of " + db_->described() + ": " + missing.error());
    if (*missing)
        return failure(db_->damaged(**missing));
    return {};
}

Result<int> Storage::schema_version() {
    return guard([&] { return read(*db_, [](Connection& connection) { return current_version(connection); }); });
}

// The body runs with the account locked and may be called again after a conflict, each time with a
// new Transaction. Anything it does outside the transaction, such as filling a captured list, must
// allow for that.
Result<void> Storage::run_transaction(std::string_view user_id,
                                      const std::function<Result<void>(Transaction&)>& body) {
    try {
        return guard([&] {
            write(*db_, [&](Connection& connection) {
                // Taking the lock doubles as the check that the account exists, before the body
                // has done any work.
                if (!lock_account(*db_, connection, user_id))
                    throw BodyFailed{"there is no account " + std::string(user_id)};
                Transaction transaction(connection, std::string(user_id));
                // A failed Result has to become an exception, because write commits whenever its
                // body returns normally.
                if (auto done = body(transaction); !done)
                    throw BodyFailed{done.error()};
            });
        });
    } catch (const BodyFailed& failed) {
        return failure(failed.message);
    }
}

// The reading counterpart of run_transaction: the body sees one unchanging state across all its
// queries and the account isn't locked. It must not write, since the whole call may be repeated
// even after a lost connection.
Result<void> Storage::run_snapshot(std::string_view user_id,
                                   const std::function<Result<void>(Transaction&)>& body) {
    try {
        return guard([&] {
            // Reading only, it may safely run again after a conflict or a
            // broken connection.
            read(*db_, [&](Connection& connection) {
                db_->begin_snapshot(connection);
                try {
                    // Asked inside the snapshot, so the answer belongs to the same state that the
                    // body goes on to read.
                    if (connection.query("SELECT 1 FROM accounts WHERE user_id = ?", Params().add(user_id)).empty())
                        throw BodyFailed{"there is no account " + std::string(user_id)};
                    Transaction transaction(connection, std::string(user_id));
                    if (auto done = body(transaction); !done)
                        throw BodyFailed{done.error()};
                    // Ends the snapshot, so that the connection isn't given back with a
                    // transaction still open. The rollback below does the same when the body
                    // fails.
                    connection.exec("COMMIT");
                } catch (...) {
                    rollback(connection);
                    throw;
                }
            });
        });
    } catch (const BodyFailed& failed) {
        return failure(failed.message);
    }
}

// The account and its first session are committed together, so a failure leaves neither. No
// account lock or session limit is involved, as other transactions can't see the account yet. The
// session is stored with its own user_id, which has to be the new account's. A name that is
// already in use ends as a failure here, not as the Taken that set_username gives.
Result<void> Storage::create_account(const Account& account, const Session& first) {
    return guard([&] {
        write(*db_, [&](Connection& connection) {
            connection.query(
                "INSERT INTO accounts (user_id, kind, username, username_key, display_name, "
                "created_at, deletion_requested_at, deletion_purge_after) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                Params()
                    .add(account.user_id)
                    .add(account.kind)
                    .add(account.username)
                    .add(account.username ? std::optional(username_key(*account.username))
                                          : std::nullopt)
                    .add(account.display_name)
                    .add(account.created_at)
                    .add(account.deletion ? std::optional(account.deletion->requested_at)
                                          : std::nullopt)
                    .add(account.deletion ? std::optional(account.deletion->purge_after)
                                          : std::nullopt));
            insert_session(connection, first);
        });
    });
}

// A failed Result means that the database had trouble; an empty optional inside a good one means
// that there is no such account. The other lookups below follow the same pattern.
Result<std::optional<Account>> Storage::account(std::string_view user_id) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) -> std::optional<Account> {
            const auto rows = connection.query("SELECT " + std::string(account_columns) +
                                                   " FROM accounts WHERE user_id = ?",
                                               Params().add(user_id));
            if (rows.empty())
                return std::nullopt;
            return read_account(rows.row(0));
        });
    });
}

// Uniqueness is judged by username_key and not by the name as typed, so both are stored in the
// same UPDATE and stay in step.
Result<UsernameOutcome> Storage::set_username(std::string_view user_id, std::string_view username) {
    const std::string key = username_key(username);
    return guard([&] {
        // This try sits inside guard on purpose: further out, guard would already have turned the
        // duplicate into a general failure.
        try {
            return write(*db_, [&](Connection& connection) {
                const auto owner = connection.query(
                    "SELECT user_id FROM accounts WHERE username_key = ?", Params().add(key));
                // A key that the same user already holds is no obstacle, so a name can be changed
                // to another spelling with the same key.
                if (!owner.empty() && owner.text(0, 0) != user_id)
                    return UsernameOutcome::Taken;
                const auto updated = connection.query(
                    "UPDATE accounts SET username = ?, username_key = ? WHERE user_id = ?",
                    Params().add(username).add(key).add(user_id));
                // The user id matches one row or none, so an unchanged count of 0 means that the
                // account doesn't exist.
                return updated.changed() == 1 ? UsernameOutcome::Set : UsernameOutcome::NoAccount;
            });
        } catch (const db::Error& error) {
            // Two nodes may claim the same name at once; the unique key
            // decides, and the loser's refusal means "taken".
            if (error.trouble() == db::Trouble::Duplicate)
                return UsernameOutcome::Taken;
            throw;
        }
    });
}

// Returns the ids of the sessions that were revoked to make room, which is an empty list while the
// user is within the limit.
Result<std::vector<std::string>> Storage::create_session(const Session& session,
                                                         const SessionLimits& limits) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            return insert_session_within(*db_, connection, session, limits);
        });
    });
}

// Revoked and long idle sessions are found too. The caller has to look at revoked_at and
// last_seen_at before accepting one.
Result<std::optional<Session>> Storage::session_by_token_hash(std::string_view token_hash) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) -> std::optional<Session> {
            const auto rows = connection.query("SELECT " + std::string(session_columns) +
                                                   " FROM sessions WHERE token_hash = ?",
                                               Params().add(token_hash));
            if (rows.empty())
                return std::nullopt;
            return read_session(rows.row(0));
        });
    });
}

// The time only moves forward: with 200 stored, a late call with 150 matches no row. That case and
// an unknown id both count as success.
Result<void> Storage::touch_session(std::string_view session_id, int64_t now) {
    return guard([&] {
        write(*db_, [&](Connection& connection) {
            connection.query("UPDATE sessions SET last_seen_at = ? WHERE id = ? AND last_seen_at < ?",
                             Params().add(now).add(session_id).add(now));
        });
    });
}

// idle_since is a point in time, not a duration, and a session last seen exactly then is included.
// The most recently used comes first, the reverse of the order in which insert_session_within
// replaces them.
Result<std::vector<Session>> Storage::live_sessions(std::string_view user_id, int64_t idle_since) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) {
            const auto rows = connection.query(
                "SELECT " + std::string(session_columns) +
                    " FROM sessions WHERE user_id = ? AND revoked_at IS NULL AND last_seen_at >= ? "
                    "ORDER BY last_seen_at DESC, created_at DESC",
                Params().add(user_id).add(idle_since));
            std::vector<Session> sessions;
            for (int row = 0; row < rows.size(); ++row)
                sessions.push_back(read_session(rows.row(row)));
            return sessions;
        });
    });
}

// False when the id is unknown, belongs to another user or was revoked before. In the last case
// the first reason and time are kept.
Result<bool> Storage::revoke_session(std::string_view user_id, std::string_view session_id,
                                     std::string_view reason, int64_t now) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            // The same lock that deliver_pairing takes before it checks the approving session, so
            // the check and this revocation can't overlap.
            lock_account(*db_, connection, user_id);
            return connection
                       .query("UPDATE sessions SET revoked_at = ?, revoke_reason = ? "
                              "WHERE id = ? AND user_id = ? AND revoked_at IS NULL",
                              Params().add(now).add(reason).add(session_id).add(user_id))
                       .changed() == 1;
        });
    });
}

// Looks only at revoked_at, so idle sessions that live_sessions would leave out are revoked and
// returned as well. With none left to revoke the list is empty.
Result<std::vector<std::string>> Storage::revoke_all_sessions(std::string_view user_id,
                                                              std::string_view reason,
                                                              int64_t now) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            // Under the account lock, so a pairing being delivered at the
            // same moment either sees this sign-out or has its session
            // revoked here.
            lock_account(*db_, connection, user_id);
            // One statement: the ids returned are exactly the rows it revoked.
            const auto rows = connection.query(
                "UPDATE sessions SET revoked_at = ?, revoke_reason = ? "
                "WHERE user_id = ? AND revoked_at IS NULL RETURNING id",
                Params().add(now).add(reason).add(user_id));
            std::vector<std::string> ids;
            for (int row = 0; row < rows.size(); ++row)
                ids.push_back(rows.text(row, 0));
            return ids;
        });
    });
}

// As in insert_session, the values must stay in the order of pairing_columns. The status is stored
// as its word, which the later UPDATE conditions compare with.
Result<void> Storage::create_pairing(const Pairing& p) {
    return guard([&] {
        write(*db_, [&](Connection& connection) {
            connection.query("INSERT INTO pairings (" + std::string(pairing_columns) +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             Params()
                                 .add(p.id)
                                 .add(p.poll_secret_hash)
                                 .add(p.code_hash)
                                 .add(status_name(p.status))
                                 .add(p.device.device_id)
                                 .add(p.device.platform)
                                 .add(p.device.model)
                                 .add(p.device.record)
                                 .add(p.country)
                                 .add(p.created_at)
                                 .add(p.expires_at)
                                 .add(p.answered_by)
                                 .add(p.answered_session));
        });
    });
}

// Finds the pairing whatever its status and even after expires_at, so the caller has to check
// both. The same holds for the lookup by code hash.
Result<std::optional<Pairing>> Storage::pairing(std::string_view pair_id) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) { return find_pairing(connection, "id", pair_id); });
    });
}

Result<std::optional<Pairing>> Storage::pairing_by_code_hash(std::string_view code_hash) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) {
            return find_pairing(connection, "code_hash", code_hash);
        });
    });
}

// A pairing that is already scanned matches again, so scanning twice still gives true. It gives
// false once the pairing is answered or its time is up: with expires_at 1000, a call at 999
// succeeds and one at 1000 doesn't.
Result<bool> Storage::mark_scanned(std::string_view pair_id, int64_t now) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            return connection
                       .query("UPDATE pairings SET status = 'scanned' WHERE id = ? "
                              "AND status IN ('pending', 'scanned') AND expires_at > ?",
                              Params().add(pair_id).add(now))
                       .changed() == 1;
        });
    });
}

// True only for the call that moved the pairing out of pending or scanned. A second answer, a late
// one and an unknown id all match no row and give false.
Result<bool> Storage::answer_pairing(std::string_view pair_id, Answer answer,
                                     std::string_view user_id, std::string_view session_id,
                                     int64_t now) {
    // Every answer other than Approve is stored as a rejection. Who answered, and from which
    // session, is recorded in both cases.
    const auto status = answer == Answer::Approve ? PairingStatus::Approved : PairingStatus::Rejected;
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            // The status condition is checked on the row as it is when
            // written, so of two phones answering at once exactly one
            // changes it.
            return connection
                       .query("UPDATE pairings SET status = ?, answered_by = ?, answered_session = ? "
                              "WHERE id = ? AND status IN ('pending', 'scanned') AND expires_at > ?",
                              Params()
                                  .add(status_name(status))
                                  .add(user_id)
                                  .add(session_id)
                                  .add(pair_id)
                                  .add(now))
                       .changed() == 1;
        });
    });
}

// Turns an approved pairing into a session for the user who approved it. An empty result covers a
// pairing not yet approved, already delivered, lapsed or unknown; the caller has to read the
// pairing to tell them apart.
Result<std::optional<Delivery>> Storage::deliver_pairing(std::string_view pair_id,
                                                         const Session& session,
                                                         const SessionLimits& limits) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) -> std::optional<Delivery> {
            // Claiming the approval and creating the session commit
            // together: a second poll finds the pairing delivered, and a
            // failure leaves it approved for the next poll.
            const auto claimed = connection.query(
                "UPDATE pairings SET status = 'delivered' WHERE id = ? AND status = 'approved' "
                "AND answered_by IS NOT NULL RETURNING answered_by, answered_session",
                Params().add(pair_id));
            if (claimed.empty())
                return std::nullopt;
            Session owned = session;
            // The owner comes from the stored approval and replaces whatever user_id the caller
            // put in the session.
            owned.user_id = claimed.text(0, 0);
            // Signing out takes the same account lock, so it either ended
            // the approving session before this check or waits and then
            // ends the new session too.
            lock_account(*db_, connection, owned.user_id);
            // If the approval has no session recorded, the id is compared with NULL, which matches
            // nothing, so the pairing lapses just as it does for a revoked session.
            const auto approver = connection.query(
                "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND revoked_at IS NULL",
                Params().add(claimed.optional_text(0, 1)).add(owned.user_id));
            if (approver.empty()) {
                // Overwrites the 'delivered' set a moment ago in this same transaction, so others
                // only ever see the pairing go from approved to lapsed.
                connection.query("UPDATE pairings SET status = 'lapsed' WHERE id = ?",
                                 Params().add(pair_id));
                // A normal return, so the lapse is committed. Throwing here would roll it back and
                // leave the pairing approved, to be tried again at each poll.
                return std::nullopt;
            }
            // Asks for the account lock a second time, which doesn't block because this
            // transaction already holds it.
            auto replaced = insert_session_within(*db_, connection, owned, limits);
            return Delivery{owned.user_id, std::move(replaced)};
        });
    });
}

// Deletes by expiry alone, whatever the status. With a cutoff of 1000, a pairing that expired at
// 999 goes and one at 1000 stays.
Result<void> Storage::forget_pairings(int64_t cutoff) {
    return guard([&] {
        write(*db_, [&](Connection& connection) {
            connection.query("DELETE FROM pairings WHERE expires_at < ?", Params().add(cutoff));
        });
    });
}

// Stores contents, entry and file list in one transaction, so newest_ota can't find an entry whose
// files are still being written.
Result<OtaPublished> Storage::publish_ota(const OtaEntry& entry,
                                          std::span<const OtaContent> contents) {
    return guard([&] {
        return write(*db_, [&](Connection& connection) {
            // Two publishers never take the same number.
            db_->take_turns(connection, ota_publish_lock_key);
            // Declared inside the body so that a repeated run starts counting from zero again.
            // Contents whose hash is already stored change no row: of three with one known,
            // new_contents becomes 2.
            OtaPublished published;
            for (const auto& content : contents)
                published.new_contents +=
                    connection
                        .query("INSERT INTO ota_assets (hash, size, bytes) VALUES (?, ?, ?) "
                               "ON CONFLICT (hash) DO NOTHING",
                               Params()
                                   .add(content.hash)
                                   .add(static_cast<int64_t>(content.bytes.size()))
                                   .add_bytes(content.bytes))
                        .changed();
            // Numbers run separately for each slug and platform, across all runtime versions and
            // channels: the first entry gets 1, and after 4 comes 5. Reading the maximum and
            // inserting are two statements, so this depends on the lock taken above.
            published.number = connection
                                   .query("SELECT COALESCE(MAX(number), 0) + 1 FROM ota_entries "
                                          "WHERE slug = ? AND platform = ?",
                                          Params().add(entry.slug).add(entry.platform))
                                   .integer(0, 0);
            connection.query("INSERT INTO ota_entries (" + std::string(ota_entry_columns) +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             Params()
                                 .add(entry.id)
                                 .add(entry.slug)
                                 .add(entry.platform)
                                 .add(entry.runtime_version)
                                 .add(entry.channel)
                                 .add(kind_name(entry.kind))
                                 .add(entry.created_at)
                                 .add(published.number)
                                 .add(entry.published_at));
            // Written after the contents and the entry, so the rows that each line refers to are
            // already there.
            for (const auto& file : entry.files)
                connection.query("INSERT INTO ota_entry_files (entry_id, key, hash) VALUES (?, ?, ?)",
                                 Params().add(entry.id).add(file.key).add(file.hash));
            return published;
        });
    });
}

// The four values must match exactly, and the newest is the entry with the highest number, not the
// latest created_at. Rollback entries count like bundles, so the caller has to look at the kind.
Result<std::optional<OtaEntry>> Storage::newest_ota(std::string_view slug, std::string_view platform,
                                                    std::string_view runtime_version,
                                                    std::string_view channel) {
    // Entries and their files are written in one transaction and never
    // change, so the two reads agree without one.
    return guard([&] {
        return read(*db_, [&](Connection& connection) -> std::optional<OtaEntry> {
            const auto rows = connection.query(
                "SELECT " + std::string(ota_entry_columns) +
                    " FROM ota_entries WHERE slug = ? AND platform = ? AND runtime_version = ? "
                    "AND channel = ? ORDER BY number DESC LIMIT 1",
                Params().add(slug).add(platform).add(runtime_version).add(channel));
            if (rows.empty())
                return std::nullopt;
            OtaEntry entry = read_ota_entry(rows.row(0));
            const auto files = connection.query(
                "SELECT key, hash FROM ota_entry_files WHERE entry_id = ?", Params().add(entry.id));
            for (int row = 0; row < files.size(); ++row)
                entry.files.push_back({files.text(row, 0), files.text(row, 1)});
            // The query asks for no order, so the rows may come in any; sorting makes the list the
            // same on each read.
            sort_files(entry.files);
            return entry;
        });
    });
}

// The content is fetched in the Bytes format and returned in a std::string that may hold zero
// bytes, so its size() has to be used and not a terminator.
Result<std::optional<std::string>> Storage::ota_content(std::string_view hash) {
    return guard([&] {
        return read(*db_, [&](Connection& connection) -> std::optional<std::string> {
            const auto rows = connection.query("SELECT bytes FROM ota_assets WHERE hash = ?",
                                               Params().add(hash), db::Format::Bytes);
            if (rows.empty())
                return std::nullopt;
            return rows.text(0, 0);
        });
    });
}

} // namespace whiskly::server::storage
