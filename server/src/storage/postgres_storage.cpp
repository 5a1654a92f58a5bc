/*
 * Stores accounts, sessions, device pairings and published web bundles in PostgreSQL over one
 * connection per node. open_postgres connects, checks that the database is writable, applies
 * pending migrations and checks the tables before it hands out the store. After that a storage
 * call runs its statements inside call, or inside write when they must commit together. A mutex
 * keeps the threads of this node apart, while row locks, advisory locks and conditions in the SQL
 * settle races between nodes. Database errors come back as failed Results rather than exceptions.
 */
#include "storage/postgres_storage.hpp"

#include "storage/postgres_db.hpp"
#include "storage/records.hpp"
#include "support/clock.hpp"

#include <mutex>
#include <new>
#include <type_traits>

namespace whiskly::server::storage {

namespace {

using postgres::Connection;
using postgres::Params;

// Serialises schema changes of service nodes that start at the same time;
// any fixed number works as long as every node uses the same one.
constexpr int64_t migration_lock_key = 0x77686b6c79; // NOLINT
// Makes publishers of web bundles on several nodes take turns, so each
// entry gets the next number; a different number from the one above.
constexpr int64_t ota_publish_lock_key = 0x77686b6c7a; // NOLINT

// Code that touches db_ has to hold mutex_. Public methods get it through call or write, and
// migrate locks it directly. The mutex is not recursive, so a body passed to call or write may use
// only the private helpers that do not lock, such as lock_account or insert_session, and must not
// use another public method.
class PostgresStorage final : public Storage {
public:
    // Takes over the connection, which must not be null: the methods dereference it unchecked, and
    // open_postgres has tested it by then.
    explicit PostgresStorage(std::unique_ptr<Connection> db) : db_(std::move(db)) {}

    // Defined after the class because it runs several transactions in a loop, which neither call
    // nor write offers.
    Result<void> migrate(std::span<const Migration> migrations);

    // The database's name, for messages: the URL itself may hold a password.
    Result<std::string> database_name() {
        return call([&] { return db_->query("SELECT current_database()").text(0, 0); });
    }

    // Whether this connection's transactions may write: a standby, or a
    // database set to default_transaction_read_only, may not.
    Result<bool> writable() {
        return call([&] {
            return db_->query("SELECT current_setting('transaction_read_only')").text(0, 0) != "on";
        });
    }

    // Answers what the schema lacks, or no value when it is complete. The body returns a Result
    // itself, so call wraps it a second time: the outer one carries errors thrown by the queries,
    // the inner one is the answer of missing_columns.
    Result<std::optional<std::string>> missing_schema() {
        auto checked = call([&] {
            return missing_columns([&](std::string_view table) -> Result<std::vector<std::string>> {
                // Only the current schema counts, so a table of the same name elsewhere is still
                // reported missing. PostgreSQL also lists here only columns the connected role has
                // some privilege on.
                const auto r = db_->query(
                    "SELECT column_name FROM information_schema.columns "
                    "WHERE table_schema = current_schema() AND table_name = $1",
                    Params().add(table));
                std::vector<std::string> columns;
                for (int row = 0; row < r.size(); ++row)
                    columns.push_back(r.text(row, 0));
                // An empty list is how missing_columns recognises a table that does not exist.
                return columns;
            });
        });
        if (!checked)
            return failure(checked.error());
        // Strips the outer Result only; the inner one is already of the return type.
        return std::move(*checked);
    }

    // Fails when the schema_version table does not exist yet; migrate creates it before it reads
    // the version.
    Result<int> schema_version() override {
        return call([&] { return current_version(); });
    }

    // The account and its first session commit together, so no account is left without the session
    // if the second insert fails. The session is written with the user_id it carries, and no
    // session limit is applied. A username that is already taken comes back as a plain failure
    // here, because no recover function is passed.
    Result<void> create_account(const Account& account, const Session& first) override {
        return write([&] {
            // The key is the username in lower case, "Anna" giving "anna", and is null when there
            // is no username. Both deletion columns come from one optional, so they are set or
            // null together; read_account reports a deletion only when both are present.
            db_->query("INSERT INTO accounts (user_id, kind, username, username_key, display_name, "
                       "created_at, deletion_requested_at, deletion_purge_after) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                       Params()
                           .add(account.user_id)
                           .add(account.kind)
                           .add(account.username)
                           .add(account.username
                                    ? std::optional(username_key(*account.username))
                                    : std::nullopt)
                           .add(account.display_name)
                           .add(account.created_at)
                           .add(account.deletion ? std::optional(account.deletion->requested_at)
                                                 : std::nullopt)
                           .add(account.deletion ? std::optional(account.deletion->purge_after)
                                                 : std::nullopt));
            insert_session(first);
        });
    }

    // An unknown id is a successful Result without a value; a failed Result means the query itself
    // did not work. The other lookups that return an optional follow the same rule.
    Result<std::optional<Account>> account(std::string_view user_id) override {
        return call([&]() -> std::optional<Account> {
            const auto r = db_->query("SELECT " + std::string(account_columns) +
                                          " FROM accounts WHERE user_id = $1",
                                      Params().add(user_id));
            if (r.empty())
                return std::nullopt;
            return read_account(r.row(0));
        });
    }

    Result<UsernameOutcome> set_username(std::string_view user_id,
                                         std::string_view username) override {
        const std::string key = username_key(username);
        // Two nodes may claim the same name at once; the unique key decides,
        // and the loser's violation is the answer "taken".
        return write(
            [&] {
                // A key owned by the same user is no conflict, so changing "anna" to "Anna" passes
                // this test and updates the spelling. The query locks nothing, which is why the
                // unique key still has the last word.
                const auto owner = db_->query(
                    "SELECT user_id FROM accounts WHERE username_key = $1", Params().add(key));
                if (!owner.empty() && owner.text(0, 0) != user_id)
                    return UsernameOutcome::Taken;
                const auto updated = db_->query(
                    "UPDATE accounts SET username = $1, username_key = $2 WHERE user_id = $3",
                    Params().add(username).add(key).add(user_id));
                // No row changed means that no account has this user_id.
                return updated.changed() == 1 ? UsernameOutcome::Set : UsernameOutcome::NoAccount;
            },
            [](const postgres::Error& error) -> std::optional<UsernameOutcome> {
                // Runs after the rollback, so the answer describes a transaction that left nothing
                // behind. Other errors return no value and stay failures.
                if (error.sqlstate() == postgres::unique_violation)
                    return UsernameOutcome::Taken;
                return std::nullopt;
            });
    }

    // Returns the ids of the sessions that were revoked to make room, the longest idle first.
    Result<std::vector<std::string>> create_session(const Session& session,
                                                    const SessionLimits& limits) override {
        return write([&] { return insert_session_within(session, limits); });
    }

    // The lookup does not filter: a revoked or long idle session is returned too, with revoked_at
    // and last_seen_at for the caller to judge.
    Result<std::optional<Session>> session_by_token_hash(std::string_view token_hash) override {
        return call([&]() -> std::optional<Session> {
            const auto r = db_->query(
                "SELECT " + std::string(session_columns) + " FROM sessions WHERE token_hash = $1",
                Params().add(token_hash));
            if (r.empty())
                return std::nullopt;
            return read_session(r.row(0));
        });
    }

    Result<void> touch_session(std::string_view session_id, int64_t now) override {
        return call([&] {
            // The condition lets last_seen_at move only forward. With 2000 stored, a late call
            // with 1500 changes nothing, so calls arriving out of order from several nodes cannot
            // make a session look more idle. An unknown id also changes nothing and still
            // succeeds.
            db_->query("UPDATE sessions SET last_seen_at = $1 WHERE id = $2 AND last_seen_at < $1",
                       Params().add(now).add(session_id));
        });
    }

    // A session last seen exactly at idle_since still counts as live. The most recently used comes
    // first, and created_at breaks ties.
    Result<std::vector<Session>> live_sessions(std::string_view user_id,
                                               int64_t idle_since) override {
        return call([&] {
            const auto r = db_->query("SELECT " + std::string(session_columns) +
                                          " FROM sessions WHERE user_id = $1 "
                                          "AND revoked_at IS NULL AND last_seen_at >= $2 "
                                          "ORDER BY last_seen_at DESC, created_at DESC",
                                      Params().add(user_id).add(idle_since));
            std::vector<Session> sessions;
            for (int row = 0; row < r.size(); ++row)
                sessions.push_back(read_session(r.row(row)));
            return sessions;
        });
    }

    // True only for the call that ended the session. An unknown id, a session of another user or
    // one already revoked gives false, and the first revocation keeps its time and reason.
    Result<bool> revoke_session(std::string_view user_id, std::string_view session_id,
                                std::string_view reason, int64_t now) override {
        return write([&] {
            // Makes this wait for a sign-in or pairing delivery of the same user that is in
            // progress. It needs the transaction of write, since the row lock would otherwise end
            // with its own statement.
            lock_account(user_id);
            return db_->query("UPDATE sessions SET revoked_at = $1, revoke_reason = $2 "
                              "WHERE id = $3 AND user_id = $4 AND revoked_at IS NULL",
                              Params().add(now).add(reason).add(session_id).add(user_id))
                       .changed() == 1;
        });
    }

    Result<std::vector<std::string>> revoke_all_sessions(std::string_view user_id,
                                                         std::string_view reason,
                                                         int64_t now) override {
        return write([&] {
            // Under the account lock, so a pairing being delivered at the same
            // moment either sees this sign-out or has its session revoked here.
            lock_account(user_id);
            // One statement: the ids returned are exactly the rows it revoked.
            const auto r = db_->query("UPDATE sessions SET revoked_at = $1, revoke_reason = $2 "
                                      "WHERE user_id = $3 AND revoked_at IS NULL RETURNING id",
                                      Params().add(now).add(reason).add(user_id));
            std::vector<std::string> ids;
            for (int row = 0; row < r.size(); ++row)
                ids.push_back(r.text(row, 0));
            return ids;
        });
    }

    Result<void> create_pairing(const Pairing& p) override {
        return call([&] {
            // The 13 values must follow the order of pairing_columns, because the placeholders are
            // matched by position alone.
            db_->query("INSERT INTO pairings (" + std::string(pairing_columns) +
                           ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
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
    }

    Result<std::optional<Pairing>> pairing(std::string_view pair_id) override {
        return find_pairing("id", pair_id);
    }

    Result<std::optional<Pairing>> pairing_by_code_hash(std::string_view code_hash) override {
        return find_pairing("code_hash", code_hash);
    }

    // Scanning again is allowed: PostgreSQL counts a matched row as changed even if its status was
    // already 'scanned', so the answer stays true. A pairing that is answered, unknown or expired
    // gives false, and at exactly expires_at it has expired.
    Result<bool> mark_scanned(std::string_view pair_id, int64_t now) override {
        return call([&] {
            return db_->query("UPDATE pairings SET status = 'scanned' WHERE id = $1 "
                              "AND status IN ('pending', 'scanned') AND expires_at > $2",
                              Params().add(pair_id).add(now))
                       .changed() == 1;
        });
    }

    // Records who answered and from which session, because deliver_pairing later needs both. An
    // expired or already answered pairing is left as it is and gives false.
    Result<bool> answer_pairing(std::string_view pair_id, Answer answer, std::string_view user_id,
                                std::string_view session_id, int64_t now) override {
        // deliver_pairing searches for the literal 'approved', so status_name has to give exactly
        // that word for Approved.
        const auto status =
            answer == Answer::Approve ? PairingStatus::Approved : PairingStatus::Rejected;
        return call([&] {
            // The status condition is re-checked on the locked row, so of two
            // phones answering at once exactly one changes it.
            return db_->query("UPDATE pairings SET status = $1, answered_by = $2, "
                              "answered_session = $3 WHERE id = $4 "
                              "AND status IN ('pending', 'scanned') AND expires_at > $5",
                              Params()
                                  .add(status_name(status))
                                  .add(user_id)
                                  .add(session_id)
                                  .add(pair_id)
                                  .add(now))
                       .changed() == 1;
        });
    }

    // Turns an approved pairing into a session exactly once. No value means there was nothing to
    // deliver: the pairing is unknown, not approved, already claimed, or its approving session has
    // ended.
    Result<std::optional<Delivery>> deliver_pairing(std::string_view pair_id,
                                                    const Session& session,
                                                    const SessionLimits& limits) override {
        return write([&]() -> std::optional<Delivery> {
            // Claiming the approval and creating the session commit together:
            // a second poll finds the pairing delivered, and a failure leaves
            // it approved for the next poll.
            const auto claimed = db_->query(
                "UPDATE pairings SET status = 'delivered' WHERE id = $1 AND status = 'approved' "
                "AND answered_by IS NOT NULL RETURNING answered_by, answered_session",
                Params().add(pair_id));
            if (claimed.empty())
                return std::nullopt;
            // The new session belongs to whoever approved the pairing, so the user_id in the
            // session passed in is replaced.
            Session owned = session;
            owned.user_id = claimed.text(0, 0);
            // Signing out takes the same account lock, so it either ended
            // the approving session before this check or waits and then
            // ends the new session too.
            lock_account(owned.user_id);
            // Must come after the lock: under the default READ COMMITTED isolation this statement
            // then sees a sign-out that committed while the lock was awaited. A null
            // answered_session equals no id in SQL, so such a pairing lapses as well.
            const auto approver = db_->query(
                "SELECT 1 FROM sessions WHERE id = $1 AND user_id = $2 AND revoked_at IS NULL",
                Params().add(claimed.optional_text(0, 1)).add(owned.user_id));
            if (approver.empty()) {
                // Returning without a value still commits, so 'lapsed' replaces the 'delivered'
                // set above within the same transaction and later polls find nothing to claim.
                db_->query("UPDATE pairings SET status = 'lapsed' WHERE id = $1",
                           Params().add(pair_id));
                return std::nullopt;
            }
            // Locks the account row a second time, which does not wait because this transaction
            // already holds it.
            auto replaced = insert_session_within(owned, limits);
            return Delivery{owned.user_id, std::move(replaced)};
        });
    }

    // Removes pairings whatever their status, as long as they expired before the cutoff; one that
    // expires exactly at the cutoff stays.
    Result<void> forget_pairings(int64_t cutoff) override {
        return call([&] {
            db_->query("DELETE FROM pairings WHERE expires_at < $1", Params().add(cutoff));
        });
    }

    // Stores the contents, the entry and its file list as one unit, so readers never see an entry
    // whose files are still being written. The number comes from the database; entry.number is not
    // used.
    Result<OtaPublished> publish_ota(const OtaEntry& entry,
                                     std::span<const OtaContent> contents) override {
        return write([&] {
            // Has to come before the MAX query: the lock lasts until the transaction ends, so the
            // next publisher reads the maximum only after this entry is committed. One key serves
            // all slugs and platforms.
            db_->query("SELECT pg_advisory_xact_lock($1)", Params().add(ota_publish_lock_key));
            OtaPublished published;
            // Contents are shared by hash, and a hash already stored adds 0 to the count. Three
            // contents of which one is stored already give new_contents = 2.
            for (const auto& content : contents)
                published.new_contents +=
                    db_->query("INSERT INTO ota_assets (hash, size, bytes) VALUES ($1, $2, $3) "
                               "ON CONFLICT (hash) DO NOTHING",
                               Params()
                                   .add(content.hash)
                                   .add(static_cast<int64_t>(content.bytes.size()))
                                   .add_bytes(content.bytes))
                        .changed();
            // The first entry of a slug and platform gets 1. Runtime versions and channels share
            // the sequence, so one channel may hold 1 and 4 while others hold 2 and 3.
            published.number = db_->query("SELECT COALESCE(MAX(number), 0) + 1 FROM ota_entries "
                                          "WHERE slug = $1 AND platform = $2",
                                          Params().add(entry.slug).add(entry.platform))
                                   .integer(0, 0);
            db_->query("INSERT INTO ota_entries (" + std::string(ota_entry_columns) +
                           ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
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
            for (const auto& file : entry.files)
                db_->query("INSERT INTO ota_entry_files (entry_id, key, hash) VALUES ($1, $2, $3)",
                           Params().add(entry.id).add(file.key).add(file.hash));
            return published;
        });
    }

    // Numbers may have gaps within one runtime version and channel, but the highest is still the
    // latest published there.
    Result<std::optional<OtaEntry>> newest_ota(std::string_view slug, std::string_view platform,
                                               std::string_view runtime_version,
                                               std::string_view channel) override {
        // Entries and their files are written in one transaction and never
        // change, so the two reads agree without one.
        return call([&]() -> std::optional<OtaEntry> {
            const auto r = db_->query("SELECT " + std::string(ota_entry_columns) +
                                          " FROM ota_entries WHERE slug = $1 AND platform = $2 "
                                          "AND runtime_version = $3 AND channel = $4 "
                                          "ORDER BY number DESC LIMIT 1",
                                      Params().add(slug).add(platform).add(runtime_version).add(
                                          channel));
            if (r.empty())
                return std::nullopt;
            OtaEntry entry = read_ota_entry(r.row(0));
            const auto files = db_->query("SELECT key, hash FROM ota_entry_files WHERE entry_id = $1",
                                          Params().add(entry.id));
            for (int row = 0; row < files.size(); ++row)
                entry.files.push_back({files.text(row, 0), files.text(row, 1)});
            // The query sets no order, so sorting here gives the same list on every read.
            sort_files(entry.files);
            return entry;
        });
    }

    // A stored content of zero bytes comes back as an empty string, which differs from no value
    // for an unknown hash.
    Result<std::optional<std::string>> ota_content(std::string_view hash) override {
        return call([&]() -> std::optional<std::string> {
            // Binary, so the bytes arrive as they are rather than as hex.
            const auto r = db_->query("SELECT bytes FROM ota_assets WHERE hash = $1",
                                      Params().add(hash), postgres::Format::Binary);
            if (r.empty())
                return std::nullopt;
            return r.text(0, 0);
        });
    }

private:
    // Runs `body` (one statement, atomic on its own) under the lock and turns
    // a failure into a failed Result.
    template <class F>
    auto call(F&& body) -> Result<std::invoke_result_t<F>> {
        // Held for the whole body, so the statements of a body with several queries are not mixed
        // with those of other threads on this node. Other nodes may still write in between, since
        // there is no transaction.
        std::lock_guard lock(mutex_);
        try {
            // Only a connection found broken at the start is replaced. If it fails during the
            // body, the call returns the failure and is not repeated.
            db_->reconnect_if_broken();
            return finish(body);
        } catch (const postgres::Error& error) {
            return failure(error.what());
        } catch (const std::bad_alloc&) {
            return failure("out of memory");
        }
    }

    // Runs `body` in one transaction: either every statement of a storage
    // call takes effect or none does. `recover` may turn a database error
    // into an answer (after the rollback).
    template <class F, class R = std::nullptr_t>
    auto write(F&& body, R recover = nullptr) -> Result<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        std::lock_guard lock(mutex_);
        try {
            // Reconnecting and BEGIN have their own try block because no transaction is open if
            // they fail, so there is nothing to roll back.
            db_->reconnect_if_broken();
            db_->exec("BEGIN");
        } catch (const postgres::Error& error) {
            return failure(error.what());
        }
        try {
            auto result = finish(body);
            // The result is returned only once COMMIT succeeds. If it throws, the computed result
            // is dropped and the caller gets a failure or the answer of recover.
            db_->exec("COMMIT");
            return result;
        } catch (const postgres::Error& error) {
            rollback();
            // The branch is compiled only when a recover function was passed and the body returns
            // a value: nullptr cannot be called, and std::optional<void> does not exist.
            if constexpr (!std::is_void_v<T> && !std::is_same_v<R, std::nullptr_t>) {
                if (std::optional<T> answer = recover(error))
                    return *answer;
            }
            return failure(error.what());
        } catch (const std::bad_alloc&) {
            rollback();
            return failure("out of memory");
        }
    }

    // Wraps the body's value in a Result. A void body needs its own branch, as it has no value to
    // convert and success is the empty Result.
    template <class F>
    static auto finish(F& body) -> Result<std::invoke_result_t<F>> {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            return {};
        } else {
            return body();
        }
    }

    // Swallows whatever ROLLBACK throws, so the caller can go on to report the error that caused
    // it.
    void rollback() {
        try {
            db_->exec("ROLLBACK");
        } catch (...) {
            // A broken connection has no transaction left to roll back; the
            // next call reconnects.
        }
    }

    // Gives 0 for a table without rows, meaning no migration has been applied. The caller must
    // hold mutex_, which is why migrate uses this and not schema_version.
    int current_version() {
        const auto r = db_->query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        return r.empty() ? 0 : static_cast<int>(r.integer(0, 0));
    }

    // A column name cannot be a query parameter, so it becomes part of the SQL text. Pass only
    // fixed names, as the two callers do with "id" and "code_hash"; the value itself goes in as a
    // parameter.
    Result<std::optional<Pairing>> find_pairing(std::string_view column, std::string_view value) {
        return call([&]() -> std::optional<Pairing> {
            const auto r = db_->query("SELECT " + std::string(pairing_columns) +
                                          " FROM pairings WHERE " + std::string(column) + " = $1",
                                      Params().add(value));
            if (r.empty())
                return std::nullopt;
            return read_pairing(r.row(0));
        });
    }

    // The 11 values must stay in the order of session_columns, which read_session also relies on.
    // Applies no limit and takes no lock.
    void insert_session(const Session& s) {
        db_->query("INSERT INTO sessions (" + std::string(session_columns) +
                       ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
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

    // Makes changes to the user's sessions take turns across nodes until the
    // transaction ends. Inside a transaction.
    void lock_account(std::string_view user_id) {
        // An unknown user_id locks no row and raises no error, so this is not a test that the
        // account exists.
        db_->query("SELECT 1 FROM accounts WHERE user_id = $1 FOR UPDATE", Params().add(user_id));
    }

    // Inside a transaction.
    std::vector<std::string> insert_session_within(const Session& s, const SessionLimits& limits) {
        // Locking the account row makes sign-ins of one user on different
        // nodes take turns, so each sees the sessions the other one added and
        // the limit holds.
        lock_account(s.user_id);
        insert_session(s);
        // The user's other live sessions beyond the limit, longest idle first.
        const int64_t keep_others = limits.max_per_user > 0 ? limits.max_per_user - 1 : 0;
        // OFFSET skips the sessions to keep, as the most recently used come first. With 6 other
        // live sessions and 4 to keep, it returns the fifth and sixth. Sessions idle longer than
        // idle_ms before the new one's creation take no place and are not revoked here. The new
        // session is left out by its id, so it cannot replace itself.
        const auto surplus = db_->query(
            "SELECT id FROM sessions WHERE user_id = $1 AND id <> $2 AND revoked_at IS NULL "
            "AND last_seen_at >= $3 ORDER BY last_seen_at DESC, created_at DESC OFFSET $4",
            Params().add(s.user_id).add(s.id).add(s.created_at - limits.idle_ms).add(keep_others));
        std::vector<std::string> replaced;
        // Walks backwards because the query puts the longest idle last. An empty result starts at
        // -1 and skips the loop.
        for (int row = surplus.size() - 1; row >= 0; --row) {
            replaced.push_back(surplus.text(row, 0));
            // The creation time of the new session serves as the revocation time, so the two
            // events carry the same moment.
            db_->query("UPDATE sessions SET revoked_at = $1, revoke_reason = 'replaced' WHERE id = $2",
                       Params().add(s.created_at).add(replaced.back()));
        }
        return replaced;
    }

    std::mutex mutex_;
    std::unique_ptr<Connection> db_;
};

Result<void> PostgresStorage::migrate(std::span<const Migration> migrations) {
    // Refuses a badly numbered list before the database is touched. The code below needs versions
    // that run 1, 2, 3 and so on, so that the list's size is its newest version.
    if (auto numbered = check_numbering(migrations); !numbered)
        return numbered;
    const int known = static_cast<int>(migrations.size());

    std::lock_guard lock(mutex_);
    // One transaction per migration, each holding the migration lock, so two
    // nodes starting together apply every change exactly once.
    for (;;) {
        // Stays null until a migration is chosen, which tells the catch block whether reading the
        // version or applying a change failed.
        const Migration* applying = nullptr;
        try {
            db_->exec("BEGIN");
            // Comes before CREATE TABLE because two sessions running CREATE TABLE IF NOT EXISTS at
            // once can still collide in PostgreSQL. It also means the version is read after
            // another node's migration has committed.
            db_->query("SELECT pg_advisory_xact_lock($1)", Params().add(migration_lock_key));
            db_->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                      "description TEXT NOT NULL, applied_at BIGINT NOT NULL)");
            const int current = current_version();
            // The database was migrated by a service that knows more changes than this list, so it
            // is refused unchanged.
            if (current > known) {
                rollback();
                return failure(newer_schema_refusal(current, known));
            }
            // The way out of the loop. COMMIT rather than a rollback keeps a schema_version table
            // just created, even when the list is empty.
            if (current == known) {
                db_->exec("COMMIT");
                return {};
            }
            // Version N is at index N - 1, so the current version is the index of the next change.
            // At version 2 of 4, the passes apply index 2, then index 3, and the last finds 4 ==
            // 4.
            applying = &migrations[static_cast<size_t>(current)];
            // The change and its version row commit together, so a failed migration leaves neither
            // and the next start resumes at it, with earlier ones kept. The SQL must therefore be
            // able to run inside a transaction, which CREATE INDEX CONCURRENTLY, for example,
            // cannot.
            db_->exec(applying->sql);
            db_->query("INSERT INTO schema_version (version, description, applied_at) "
                       "VALUES ($1, $2, $3)",
                       Params()
                           .add(static_cast<int64_t>(applying->version))
                           .add(applying->description)
                           .add(system_now_ms()));
            db_->exec("COMMIT");
        } catch (const postgres::Error& error) {
            rollback();
            if (!applying)
                return failure(std::string("cannot read the schema version: ") + error.what());
            return failure("schema migration " + std::to_string(applying->version) + " (" +
                           std::string(applying->description) + ") failed: " + error.what());
        }
    }
}

} // namespace

// Each check returns early with its own message, and their order matters: the name is read first
// for use in later messages, and the tables are checked only once the migrations have run.
Result<std::unique_ptr<Storage>> open_postgres(const std::string& url,
                                               std::span<const Migration> migrations) {
    std::string error;
    auto connection = Connection::open(url, error);
    if (!connection)
        return failure("cannot connect to PostgreSQL: " + error);
    auto storage = std::make_unique<PostgresStorage>(std::move(connection));
    const auto name = storage->database_name();
    if (!name)
        return failure("PostgreSQL: " + name.error());
    const std::string database = "the PostgreSQL database \"" + *name + "\"";
    // Asked before migrating, so a read-only database gets this explanation instead of an error
    // from the first schema change.
    const auto writable = storage->writable();
    if (!writable)
        return failure("PostgreSQL: " + writable.error());
    if (!*writable)
        return failure(database + " is read-only (a standby, or default_transaction_read_only "
                                  "is on). Point --database at a database the service may write.");
    if (auto migrated = storage->migrate(migrations); !migrated)
        return failure("PostgreSQL: " + migrated.error());
    // As for SQLite: a prefix of the list builds an older database.
    if (migrations.size() >= postgres_migrations().size()) {
        auto missing = storage->missing_schema();
        if (!missing)
            return failure("cannot read the tables of " + database + ": " + missing.error());
        // Three cases are told apart: a failed Result could not read the tables, an empty optional
        // means the schema is complete, and a text names the first table or column that is
        // missing.
        if (*missing)
            return failure(database + " is damaged (" + **missing +
                           "). Restore it from a backup, or point --database at an empty "
                           "database to start afresh.");
    }
    return std::unique_ptr<Storage>(std::move(storage));
}

} // namespace whiskly::server::storage
