#include "storage/postgres_storage.hpp"

#include <array>

namespace whiskly::server::storage {

namespace {

// The same versions as the SQLite list, change for change: a version number
// means the same tables in either database. Never edit an entry once it has
// shipped: add a new one. Times are milliseconds since the Unix epoch.
constexpr std::array<Migration, 3> migrations{{
    {1, "accounts and sessions", R"sql(
        CREATE TABLE accounts (
            user_id               TEXT PRIMARY KEY,
            kind                  TEXT NOT NULL,
            username              TEXT,
            username_key          TEXT UNIQUE,  -- lower-cased: names are unique regardless of case
            display_name          TEXT,
            created_at            BIGINT NOT NULL,
            deletion_requested_at BIGINT,
            deletion_purge_after  BIGINT
        );
        CREATE TABLE sessions (
            id            TEXT PRIMARY KEY,
            user_id       TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            token_hash    TEXT NOT NULL UNIQUE,
            device_id     TEXT NOT NULL,
            platform      TEXT NOT NULL,
            model         TEXT NOT NULL,
            device        TEXT NOT NULL,
            created_at    BIGINT NOT NULL,
            last_seen_at  BIGINT NOT NULL,
            revoked_at    BIGINT,
            revoke_reason TEXT
        );
        CREATE INDEX sessions_by_user ON sessions(user_id, revoked_at, last_seen_at);
    )sql"},
    {2, "pairings of computers", R"sql(
        CREATE TABLE pairings (
            id               TEXT PRIMARY KEY,
            poll_secret_hash TEXT NOT NULL,
            code_hash        TEXT NOT NULL UNIQUE,
            status           TEXT NOT NULL,
            device_id        TEXT NOT NULL,
            platform         TEXT NOT NULL,
            model            TEXT NOT NULL,
            device           TEXT NOT NULL,
            country          TEXT NOT NULL,
            created_at       BIGINT NOT NULL,
            expires_at       BIGINT NOT NULL,
            answered_by      TEXT REFERENCES accounts(user_id) ON DELETE CASCADE
        );
        CREATE INDEX pairings_by_expiry ON pairings(expires_at);
    )sql"},
    // An approval is only as good as the session that gave it: delivery
    // checks that this session is still signed in.
    {3, "pairings remember the approving session", R"sql(
        ALTER TABLE pairings ADD COLUMN answered_session TEXT;
    )sql"},
}};

} // namespace

std::span<const Migration> postgres_migrations() { return migrations; }

} // namespace whiskly::server::storage
