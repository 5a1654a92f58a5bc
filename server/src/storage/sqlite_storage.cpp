#include "storage/sqlite_storage.hpp"

#include "storage/records.hpp"
#include "storage/sqlite_db.hpp"
#include "support/clock.hpp"

#include <mutex>
#include <new>
#include <type_traits>

namespace whiskly::server::storage {

namespace {

using sqlite::Db;
using sqlite::Query;

// The overrides reach db_ through read() or write(), while migrate() and missing_schema() take
// mutex_ themselves. The private helpers current_version(), insert_session() and
// insert_session_within() take no lock and expect the caller to hold it. The mutex isn't
// recursive, so a lambda given to read() or write() must not call a public method: it would
// deadlock.
class SqliteStorage final : public Storage {
public:
    explicit SqliteStorage(std::unique_ptr<Db> db) : db_(std::move(db)) {}

    Result<void> migrate(std::span<const Migration> migrations);
    // An engaged value describes what is missing and goes into the operator's message as the
    // detail; nullopt means that nothing is missing.
    Result<std::optional<std::string>> missing_schema();

    Result<int> schema_version() override {
        return read([&] { return current_version(); });
    }

    // The account and its first session share one transaction, so a failure in the session insert
    // leaves no account behind. An account without a username gets a null username_key as well,
    // and one without a pending deletion gets two null deletion columns.
    Result<void> create_account(const Account& account, const Session& first) override {
        return write([&] {
            db_->query("INSERT INTO accounts (user_id, kind, username, username_key, display_name, "
                       "created_at, deletion_requested_at, deletion_purge_after) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(account.user_id)
                .bind(account.kind)
                .bind(account.username)
                .bind(account.username ? std::optional(username_key(*account.username))
                                       : std::nullopt)
                .bind(account.display_name)
                .bind(account.created_at)
                .bind(account.deletion ? std::optional(account.deletion->requested_at)
                                       : std::nullopt)
                .bind(account.deletion ? std::optional(account.deletion->purge_after)
                                       : std::nullopt)
                .run();
            insert_session(first);
        });
    }

    // An account with a deletion requested is returned like any other; the caller has to look at
    // its deletion field.
    Result<std::optional<Account>> account(std::string_view user_id) override {
        return read([&]() -> std::optional<Account> {
            auto q = db_->query("SELECT " + std::string(account_columns) +
                                " FROM accounts WHERE user_id = ?");
            q.bind(user_id);
            if (!q.next())
                return std::nullopt;
            return read_account(q);
        });
    }

    // Uniqueness is judged on username_key(username), not on the spelling shown. The lookup and
    // the update share one immediate transaction, so no other writer can claim the key between
    // them.
    Result<UsernameOutcome> set_username(std::string_view user_id,
                                         std::string_view username) override {
        return write([&] {
            const std::string key = username_key(username);
            {
                auto q = db_->query("SELECT user_id FROM accounts WHERE username_key = ?");
                q.bind(key);
                // A key already held by this same user isn't a conflict, so the update goes ahead
                // and can store a new spelling that maps to the same key.
                if (q.next() && q.text(0) != user_id)
                    return UsernameOutcome::Taken;
            }
            db_->query("UPDATE accounts SET username = ?, username_key = ? WHERE user_id = ?")
                .bind(username)
                .bind(key)
                .bind(user_id)
                .run();
            // SQLite counts the rows an UPDATE matched, even when the values stay the same. Zero
            // therefore means that the user_id doesn't exist, and setting the same name again
            // still reports Set.
            return db_->changes() == 1 ? UsernameOutcome::Set : UsernameOutcome::NoAccount;
        });
    }

    // Returns the ids of the sessions that were revoked to make room for this one, which is empty
    // when the user was within the limit.
    Result<std::vector<std::string>> create_session(const Session& session,
                                                    const SessionLimits& limits) override {
        return write([&] { return insert_session_within(session, limits); });
    }

    // Filters on the hash alone, so a revoked or long idle session is returned too. The caller
    // must check revoked_at and last_seen_at before accepting it.
    Result<std::optional<Session>> session_by_token_hash(std::string_view token_hash) override {
        return read([&]() -> std::optional<Session> {
            auto q = db_->query("SELECT " + std::string(session_columns) +
                                " FROM sessions WHERE token_hash = ?");
            q.bind(token_hash);
            if (!q.next())
                return std::nullopt;
            return read_session(q);
        });
    }

    Result<void> touch_session(std::string_view session_id, int64_t now) override {
        return write([&] {
            // The last condition lets the time move forward but not back: with 500 stored, a late
            // call carrying 400 matches no row. That, like an unknown id, still counts as success.
            db_->query("UPDATE sessions SET last_seen_at = ? WHERE id = ? AND last_seen_at < ?")
                .bind(now)
                .bind(session_id)
                .bind(now)
                .run();
        });
    }

    Result<std::vector<Session>> live_sessions(std::string_view user_id,
                                               int64_t idle_since) override {
        return read([&] {
            std::vector<Session> sessions;
            // The bound is inclusive, so a session last seen exactly at idle_since is still
            // listed. The most recently used comes first, and created_at settles ties.
            auto q = db_->query("SELECT " + std::string(session_columns) +
                                " FROM sessions WHERE user_id = ? AND revoked_at IS NULL "
                                "AND last_seen_at >= ? ORDER BY last_seen_at DESC, created_at DESC");
            q.bind(user_id).bind(idle_since);
            while (q.next())
                sessions.push_back(read_session(q));
            return sessions;
        });
    }

    // Gives false for an unknown id, another user's session or one already revoked. In the last
    // case the first revoked_at and reason are kept.
    Result<bool> revoke_session(std::string_view user_id, std::string_view session_id,
                                std::string_view reason, int64_t now) override {
        return write([&] {
            db_->query("UPDATE sessions SET revoked_at = ?, revoke_reason = ? "
                       "WHERE id = ? AND user_id = ? AND revoked_at IS NULL")
                .bind(now)
                .bind(reason)
                .bind(session_id)
                .bind(user_id)
                .run();
            return db_->changes() == 1;
        });
    }

    Result<std::vector<std::string>> revoke_all_sessions(std::string_view user_id,
                                                         std::string_view reason,
                                                         int64_t now) override {
        return write([&] {
            std::vector<std::string> ids;
            {
                // The ids are collected before the update, because afterwards the rows no longer
                // match revoked_at IS NULL. Both statements run in one transaction, so the list
                // returned is exactly the set that gets revoked.
                auto q = db_->query(
                    "SELECT id FROM sessions WHERE user_id = ? AND revoked_at IS NULL");
                q.bind(user_id);
                while (q.next())
                    ids.push_back(q.text(0));
            }
            db_->query("UPDATE sessions SET revoked_at = ?, revoke_reason = ? "
                       "WHERE user_id = ? AND revoked_at IS NULL")
                .bind(now)
                .bind(reason)
                .bind(user_id)
                .run();
            return ids;
        });
    }

    Result<void> create_pairing(const Pairing& p) override {
        return write([&] {
            // The binds follow the order of the names in pairing_columns, 13 of each; a column
            // added there needs a placeholder and a bind at the same position here.
            db_->query("INSERT INTO pairings (" + std::string(pairing_columns) +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(p.id)
                .bind(p.poll_secret_hash)
                .bind(p.code_hash)
                .bind(status_name(p.status))
                .bind(p.device.device_id)
                .bind(p.device.platform)
                .bind(p.device.model)
                .bind(p.device.record)
                .bind(p.country)
                .bind(p.created_at)
                .bind(p.expires_at)
                .bind(p.answered_by)
                .bind(p.answered_session)
                .run();
        });
    }

    // Like pairing_by_code_hash(), this filters on neither status nor expiry, so answered and
    // expired pairings are found until forget_pairings() deletes them.
    Result<std::optional<Pairing>> pairing(std::string_view pair_id) override {
        return find_pairing("id", pair_id);
    }

    Result<std::optional<Pairing>> pairing_by_code_hash(std::string_view code_hash) override {
        return find_pairing("code_hash", code_hash);
    }

    Result<bool> mark_scanned(std::string_view pair_id, int64_t now) override {
        return write([&] {
            // Accepting 'scanned' as well makes a repeated scan succeed, since the matched row
            // counts as changed. Expiry is strict: a pairing with expires_at 1000 can be marked at
            // 999 but not at 1000.
            db_->query("UPDATE pairings SET status = 'scanned' WHERE id = ? "
                       "AND status IN ('pending', 'scanned') AND expires_at > ?")
                .bind(pair_id)
                .bind(now)
                .run();
            return db_->changes() == 1;
        });
    }

    Result<bool> answer_pairing(std::string_view pair_id, Answer answer, std::string_view user_id,
                                std::string_view session_id, int64_t now) override {
        return write([&] {
            const auto status =
                answer == Answer::Approve ? PairingStatus::Approved : PairingStatus::Rejected;
            // An answer moves the pairing out of 'pending' and 'scanned', so a second answer
            // matches nothing and returns false; the first one stands. The session id is stored
            // because deliver_pairing() checks later that the approving session is still live.
            db_->query("UPDATE pairings SET status = ?, answered_by = ?, answered_session = ? "
                       "WHERE id = ? AND status IN ('pending', 'scanned') AND expires_at > ?")
                .bind(status_name(status))
                .bind(user_id)
                .bind(session_id)
                .bind(pair_id)
                .bind(now)
                .run();
            return db_->changes() == 1;
        });
    }

    // Hands out an approved pairing once. It ends as 'delivered' with a new session, or as
    // 'lapsed' when the approving session has been revoked since; either way a later call finds no
    // approved row and returns nullopt. If the session insert fails, the rollback restores
    // 'approved' too, so delivery can be tried again.
    Result<std::optional<Delivery>> deliver_pairing(std::string_view pair_id,
                                                    const Session& session,
                                                    const SessionLimits& limits) override {
        // The immediate transaction holds the database's write lock, so no
        // sign-out can slip in between the check of the approving session
        // and the new session.
        return write([&]() -> std::optional<Delivery> {
            std::optional<std::string> user_id;
            bool approver_live = false;
            {
                // The session's conditions stand in the ON clause on purpose. In WHERE they would
                // drop the whole row for a revoked approver, and that case would look the same as
                // a pairing that isn't approved. Here the row survives with a null s.id, so column
                // 1 reads 0. The literal 'approved' has to match what status_name() gives for
                // PairingStatus::Approved.
                auto q = db_->query(
                    "SELECT p.answered_by, s.id IS NOT NULL FROM pairings p "
                    "LEFT JOIN sessions s ON s.id = p.answered_session "
                    "AND s.user_id = p.answered_by AND s.revoked_at IS NULL "
                    "WHERE p.id = ? AND p.status = 'approved'");
                q.bind(pair_id);
                if (q.next()) {
                    user_id = q.optional_text(0);
                    approver_live = q.integer(1) != 0;
                }
            }
            if (!user_id)
                return std::nullopt;
            if (!approver_live) {
                db_->query("UPDATE pairings SET status = 'lapsed' WHERE id = ?").bind(pair_id).run();
                // Returning nullopt isn't a failure, so write() commits and the 'lapsed' status is
                // kept.
                return std::nullopt;
            }
            db_->query("UPDATE pairings SET status = 'delivered' WHERE id = ?").bind(pair_id).run();
            // The caller can't know the user before delivery, so the owner is filled in from the
            // approval and replaces whatever user_id the given session carries.
            Session owned = session;
            owned.user_id = *user_id;
            return Delivery{*user_id, insert_session_within(owned, limits)};
        });
    }

    Result<void> forget_pairings(int64_t cutoff) override {
        return write([&] {
            // Deletes by expiry alone, whatever the status; a pairing that expires exactly at the
            // cutoff is kept.
            db_->query("DELETE FROM pairings WHERE expires_at < ?").bind(cutoff).run();
        });
    }

    Result<OtaPublished> publish_ota(const OtaEntry& entry,
                                     std::span<const OtaContent> contents) override {
        // The immediate transaction holds the write lock, so two publishers
        // never take the same number.
        return write([&] {
            OtaPublished published;
            for (const auto& content : contents) {
                // Content is stored once per hash and shared between entries. A hash already
                // present inserts nothing and adds 0 to new_contents: three contents of which one
                // is known count as 2.
                db_->query("INSERT INTO ota_assets (hash, size, bytes) VALUES (?, ?, ?) "
                           "ON CONFLICT (hash) DO NOTHING")
                    .bind(content.hash)
                    .bind(static_cast<int64_t>(content.bytes.size()))
                    .bind_blob(content.bytes)
                    .run();
                published.new_contents += db_->changes();
            }
            {
                // Numbers run per slug and platform, across all channels and runtime versions. The
                // first entry gets 1, because COALESCE turns the null maximum of an empty set into
                // 0; after a highest number of 7 the next is 8.
                auto q = db_->query("SELECT COALESCE(MAX(number), 0) + 1 FROM ota_entries "
                                    "WHERE slug = ? AND platform = ?");
                q.bind(entry.slug).bind(entry.platform);
                if (q.next())
                    published.number = q.integer(0);
            }
            // The number bound here is the one just computed in this transaction. As with
            // pairings, the nine binds must keep the order of ota_entry_columns.
            db_->query("INSERT INTO ota_entries (" + std::string(ota_entry_columns) +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(entry.id)
                .bind(entry.slug)
                .bind(entry.platform)
                .bind(entry.runtime_version)
                .bind(entry.channel)
                .bind(kind_name(entry.kind))
                .bind(entry.created_at)
                .bind(published.number)
                .bind(entry.published_at)
                .run();
            for (const auto& file : entry.files)
                db_->query("INSERT INTO ota_entry_files (entry_id, key, hash) VALUES (?, ?, ?)")
                    .bind(entry.id)
                    .bind(file.key)
                    .bind(file.hash)
                    .run();
            return published;
        });
    }

    Result<std::optional<OtaEntry>> newest_ota(std::string_view slug, std::string_view platform,
                                               std::string_view runtime_version,
                                               std::string_view channel) override {
        // Entries and their files are written in one transaction and never
        // change, so the two reads agree without one.
        return read([&]() -> std::optional<OtaEntry> {
            std::optional<OtaEntry> entry;
            {
                // Newest means the highest number, not the latest time. As channels share one
                // sequence, the result can lie below the overall maximum: if 5 went to the
                // requested channel and 6 to another, this returns 5.
                auto q = db_->query("SELECT " + std::string(ota_entry_columns) +
                                    " FROM ota_entries WHERE slug = ? AND platform = ? "
                                    "AND runtime_version = ? AND channel = ? "
                                    "ORDER BY number DESC LIMIT 1");
                q.bind(slug).bind(platform).bind(runtime_version).bind(channel);
                if (!q.next())
                    return std::nullopt;
                entry = read_ota_entry(q);
            }
            auto q = db_->query("SELECT key, hash FROM ota_entry_files WHERE entry_id = ?");
            q.bind(entry->id);
            while (q.next())
                entry->files.push_back({q.text(0), q.text(1)});
            // The select has no ORDER BY, so SQLite promises no row order; sorting makes the list
            // come out the same on each read.
            sort_files(entry->files);
            return entry;
        });
    }

    // An unknown hash gives nullopt inside a successful Result, which keeps it apart from a failed
    // read.
    Result<std::optional<std::string>> ota_content(std::string_view hash) override {
        return read([&]() -> std::optional<std::string> {
            auto q = db_->query("SELECT bytes FROM ota_assets WHERE hash = ?");
            q.bind(hash);
            if (!q.next())
                return std::nullopt;
            return q.blob(0);
        });
    }

private:
    // Runs `body` under the lock and collects the connection's sticky error.
    // Statements that read need no transaction: each sees a consistent state.
    template <class F>
    auto read(F&& body) -> Result<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        std::lock_guard lock(mutex_);
        try {
            if constexpr (std::is_void_v<T>) {
                body();
                if (db_->failed())
                    return failure(db_->take_error());
                return {};
            } else {
                T value = body();
                // A query that fails and one that finds nothing can both leave the body with an
                // empty value. This check tells them apart, so the value must not be used before
                // it.
                if (db_->failed())
                    return failure(db_->take_error());
                return value;
            }
        } catch (const std::bad_alloc&) {
            // Drops any error still held, so that the next call on this connection doesn't report
            // it as its own.
            db_->take_error();
            return failure("out of memory");
        }
    }

    // Runs `body` in one immediate transaction: either every statement of a
    // storage call takes effect or none does.
    template <class F>
    auto write(F&& body) -> Result<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        std::lock_guard lock(mutex_);
        // Taking the write lock here, before the body's first read, means that what the body
        // checks can't be changed by another writer before it writes. A failure to begin isn't
        // tested at once; it stays on the connection for finish() to find.
        db_->exec("BEGIN IMMEDIATE");
        // Commits if nothing has failed and returns nullopt, or rolls back and returns the
        // message. The second test of failed() is needed because COMMIT can fail by itself.
        const auto finish = [&]() -> std::optional<std::string> {
            if (!db_->failed())
                db_->exec("COMMIT");
            if (!db_->failed())
                return std::nullopt;
            // The message is taken before the rollback, so the caller hears the original cause.
            // ROLLBACK may fail too, for example when BEGIN never succeeded or SQLite has already
            // rolled back; that error is discarded so it can't leak into the next call.
            std::string message = db_->take_error();
            db_->exec("ROLLBACK");
            db_->take_error();
            return message;
        };
        try {
            if constexpr (std::is_void_v<T>) {
                body();
                if (auto message = finish())
                    return failure(*message);
                return {};
            } else {
                // The body's result is held back until the commit has succeeded, so a caller isn't
                // told of a change that was then undone.
                T value = body();
                if (auto message = finish())
                    return failure(*message);
                return value;
            }
        } catch (const std::bad_alloc&) {
            db_->take_error();
            // An exception skips finish(), so the transaction has to be ended here; left open, it
            // would make the next BEGIN IMMEDIATE fail.
            db_->exec("ROLLBACK");
            db_->take_error();
            return failure("out of memory");
        }
    }

    // Gives 0 both for an empty table and when the query fails, so the caller must look at the
    // connection's error before relying on it.
    int current_version() {
        auto q = db_->query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        return q.next() ? static_cast<int>(q.integer(0)) : 0;
    }

    // The column name becomes part of the SQL text, because SQLite can bind values but not
    // identifiers. Pass a fixed literal, as both callers do, and keep outside input in `value`.
    Result<std::optional<Pairing>> find_pairing(std::string_view column, std::string_view value) {
        return read([&]() -> std::optional<Pairing> {
            auto q = db_->query("SELECT " + std::string(pairing_columns) + " FROM pairings WHERE " +
                                std::string(column) + " = ?");
            q.bind(value);
            if (!q.next())
                return std::nullopt;
            return read_pairing(q);
        });
    }

    void insert_session(const Session& s) {
        // The eleven binds must stay in the order of session_columns.
        db_->query("INSERT INTO sessions (" + std::string(session_columns) +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(s.id)
            .bind(s.user_id)
            .bind(s.token_hash)
            .bind(s.device.device_id)
            .bind(s.device.platform)
            .bind(s.device.model)
            .bind(s.device.record)
            .bind(s.created_at)
            .bind(s.last_seen_at)
            .bind(s.revoked_at)
            .bind(s.revoke_reason)
            .run();
    }

    // Adds the session, then revokes the user's longest idle live sessions until at most
    // max_per_user remain, and returns the revoked ids. It must run inside write(), so that the
    // insert and the revocations take effect together.
    std::vector<std::string> insert_session_within(const Session& s, const SessionLimits& limits) {
        insert_session(s);
        // The user's other live sessions, longest idle first.
        std::vector<std::string> others;
        {
            // The new session's created_at serves as the current time. Sessions idle for longer
            // than idle_ms no longer count towards the limit and aren't revoked here. The new
            // session is excluded by id, so it can't be picked for replacement.
            auto q = db_->query("SELECT id FROM sessions WHERE user_id = ? AND id != ? "
                                "AND revoked_at IS NULL AND last_seen_at >= ? "
                                "ORDER BY last_seen_at ASC, created_at ASC");
            q.bind(s.user_id).bind(s.id).bind(s.created_at - limits.idle_ms);
            while (q.next())
                others.push_back(q.text(0));
        }
        std::vector<std::string> replaced;
        // The extra one is the new session. With four others and a limit of 3, live is 5 and the
        // two longest idle are revoked. Under the limit the difference is zero or negative, which
        // the signed type allows, and the loop doesn't run. The second bound matters for a limit
        // of 0, where the difference would exceed the size of the list.
        const auto live = static_cast<int64_t>(others.size()) + 1;
        for (int64_t i = 0; i < live - limits.max_per_user && i < static_cast<int64_t>(others.size());
             ++i) {
            db_->query("UPDATE sessions SET revoked_at = ?, revoke_reason = 'replaced' WHERE id = ?")
                .bind(s.created_at)
                .bind(others[static_cast<size_t>(i)])
                .run();
            replaced.push_back(others[static_cast<size_t>(i)]);
        }
        return replaced;
    }

    // Held for a whole body rather than per statement, because the change count and the pending
    // error belong to the connection: a statement from another thread in between would overwrite
    // or mix them.
    std::mutex mutex_;
    std::unique_ptr<Db> db_;
};

// Brings the schema up to the end of the list, one transaction per migration. When one fails,
// those before it stay applied and the next start resumes from there. It locks directly instead of
// using write(), which would put everything into a single transaction.
Result<void> SqliteStorage::migrate(std::span<const Migration> migrations) {
    if (auto numbered = check_numbering(migrations); !numbered)
        return numbered;
    const int known = static_cast<int>(migrations.size());

    std::lock_guard lock(mutex_);
    db_->exec("CREATE TABLE IF NOT EXISTS schema_version ("
              "version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at INTEGER NOT NULL)");
    const int current = current_version();
    // This has to come before `current` is used: a failed read also yields 0, which would start
    // the migrations again from the first.
    if (db_->failed())
        return failure("cannot read the schema version: " + db_->take_error());
    // A schema newer than the list is refused before anything is applied; it would also put the
    // subspan below out of range.
    if (current > known)
        return failure(newer_schema_refusal(current, known));
    // The stored version doubles as an index, so version n must sit at position n - 1. With five
    // migrations and version 3 stored, the loop starts at index 3 and applies versions 4 and 5;
    // with version 5 stored it does nothing.
    for (const auto& migration : migrations.subspan(static_cast<size_t>(current))) {
        db_->exec("BEGIN IMMEDIATE");
        db_->exec(migration.sql);
        // Recorded in the same transaction as the migration's SQL, so the stored version can't run
        // ahead of the schema or fall behind it.
        db_->query("INSERT INTO schema_version (version, description, applied_at) VALUES (?, ?, ?)")
            .bind(static_cast<int64_t>(migration.version))
            .bind(migration.description)
            .bind(system_now_ms())
            .run();
        db_->exec("COMMIT");
        // One test covers all the steps from BEGIN to COMMIT, since an error stays on the
        // connection until it is taken.
        if (db_->failed()) {
            std::string message = db_->take_error();
            db_->exec("ROLLBACK");
            db_->take_error();
            return failure("schema migration " + std::to_string(migration.version) + " (" +
                           std::string(migration.description) + ") failed: " + message);
        }
    }
    return {};
}

Result<std::optional<std::string>> SqliteStorage::missing_schema() {
    std::lock_guard lock(mutex_);
    return missing_columns([&](std::string_view table) -> Result<std::vector<std::string>> {
        std::vector<std::string> columns;
        {
            auto q = db_->query("SELECT name FROM pragma_table_info(?)");
            q.bind(table);
            while (q.next())
                columns.push_back(q.text(0));
        }
        if (db_->failed())
            return failure(db_->take_error());
        return columns;
    });
}

// What the operator is told when the file can't be used as it is, with what
// to do about it.
std::string damaged(const std::filesystem::path& file, std::string_view detail) {
    return "the database " + file.string() + " is damaged (" + std::string(detail) +
           "). Restore it from a backup, or move it away together with its -wal and -shm "
           "files to start with an empty database.";
}

std::string unwritable(const std::filesystem::path& file, std::string_view detail) {
    return "the database " + file.string() + " can't be written (" + std::string(detail) +
           "). Give the service's user write access to it and to its folder.";
}

std::string refusal(const std::filesystem::path& file, Db& db) {
    // Read before take_error(), while the connection still holds the error that it classifies.
    const auto trouble = db.trouble();
    const std::string detail = db.take_error();
    switch (trouble) {
    case sqlite::Trouble::Damaged: return damaged(file, detail);
    case sqlite::Trouble::Unwritable: return unwritable(file, detail);
    case sqlite::Trouble::Other: break;
    }
    return "cannot use the database " + file.string() + ": " + detail;
}

// The first problem PRAGMA quick_check reports, or nothing when the file
// is sound (or the check itself failed: see db.failed()). It reads every
// page once, so a zeroed or torn page is found at start rather than by the
// first request that needs it.
std::optional<std::string> quick_check(Db& db) {
    std::optional<std::string> problem;
    {
        auto q = db.query("PRAGMA quick_check(1)");
        if (q.next() && q.text(0) != "ok")
            problem = q.text(0);
    }
    if (problem) {
        // Line breaks become spaces to keep the operator's message on one line. A report of 250
        // bytes is then cut to 200 plus the dots, 203 in all.
        for (char& c : *problem)
            if (c == '\n')
                c = ' ';
        constexpr size_t shown = 200;
        if (problem->size() > shown)
            *problem = problem->substr(0, shown) + "...";
    }
    return problem;
}

} // namespace

// Returns a storage that is ready for use, or a failure whose message names the file. Each early
// return destroys `opened` or `storage`, and the connection with it.
Result<std::unique_ptr<Storage>> open_sqlite(const std::filesystem::path& file,
                                             std::span<const Migration> migrations) {
    auto opened = Db::open(file);
    if (!opened)
        return failure(opened.error());
    Db& db = **opened;
    if (db.read_only())
        return failure(unwritable(file, "the file is read-only"));
    // Foreign key enforcement is a per-connection setting in SQLite and can't be changed inside a
    // transaction, so it is set here, before the first one begins. WAL mode, by contrast, is
    // recorded in the file.
    db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    if (db.failed())
        return failure(refusal(file, db));
    const auto problem = quick_check(db);
    // Tested before `problem`, because a check that couldn't run also returns nullopt and would
    // otherwise pass for a sound file.
    if (db.failed())
        return failure(refusal(file, db));
    if (problem)
        return failure(damaged(file, *problem));
    // A write that is rolled back at once: a file, folder or lock the
    // service may not write stops it here rather than at the first request.
    db.exec("BEGIN IMMEDIATE; CREATE TABLE start_write_probe (x INTEGER);");
    if (db.failed()) {
        // Built before the rollback, since refusal() needs the probe's error. If BEGIN itself
        // failed there is no transaction, and the error from ROLLBACK is dropped.
        std::string message = refusal(file, db);
        db.exec("ROLLBACK");
        db.take_error();
        return failure(message);
    }
    db.exec("ROLLBACK");
    if (db.failed())
        return failure(refusal(file, db));

    // Ownership of the connection moves to the storage here. The concrete type is kept until the
    // final return because migrate() and missing_schema() are called on it directly.
    auto storage = std::make_unique<SqliteStorage>(std::move(*opened));
    if (auto migrated = storage->migrate(migrations); !migrated)
        return failure(file.string() + ": " + migrated.error());
    // The queries' tables are all there only once the whole list has been
    // applied; tests stop short of it to build an older database.
    if (migrations.size() >= sqlite_migrations().size()) {
        auto missing = storage->missing_schema();
        if (!missing)
            return failure("cannot read the tables of the database " + file.string() + ": " +
                           missing.error());
        // The version table can claim a complete schema while a table or column is absent. That is
        // reported as damage at start, rather than surfacing later as a failed query.
        if (*missing)
            return failure(damaged(file, **missing));
    }
    return std::unique_ptr<Storage>(std::move(storage));
}

} // namespace whiskly::server::storage
