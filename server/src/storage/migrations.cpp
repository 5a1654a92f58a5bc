#include "storage/migration.hpp"

#include <array>

namespace whiskly::server::storage {

namespace {

// Never edit an entry once it has shipped: add a new one. A version number
// means the same tables in either database. Times are milliseconds since the
// Unix epoch; texts are UTF-8.
constexpr std::array<Migration, 5> list{{
    {1, "accounts and sessions", R"sql(
        CREATE TABLE accounts (
            user_id               TEXT PRIMARY KEY,
            kind                  TEXT NOT NULL,
            username              TEXT,
            username_key          TEXT UNIQUE,  -- lower-cased: names are unique regardless of case
            display_name          TEXT,
            created_at            {int64} NOT NULL,
            deletion_requested_at {int64},
            deletion_purge_after  {int64}
        );
        CREATE TABLE sessions (
            id            TEXT PRIMARY KEY,
            user_id       TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            token_hash    TEXT NOT NULL UNIQUE,
            device_id     TEXT NOT NULL,
            platform      TEXT NOT NULL,
            model         TEXT NOT NULL,
            device        TEXT NOT NULL,
            created_at    {int64} NOT NULL,
            last_seen_at  {int64} NOT NULL,
            revoked_at    {int64},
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
            created_at       {int64} NOT NULL,
            expires_at       {int64} NOT NULL,
            answered_by      TEXT REFERENCES accounts(user_id) ON DELETE CASCADE
        );
        CREATE INDEX pairings_by_expiry ON pairings(expires_at);
    )sql"},
    // An approval is only as good as the session that gave it: delivery
    // checks that this session is still signed in.
    {3, "pairings remember the approving session", R"sql(
        ALTER TABLE pairings ADD COLUMN answered_session TEXT;
    )sql"},
    // Web bundles for the desktop shells. A content is stored once, however
    // many bundles share it, and is served by its hash; entries are never
    // changed once published, so any node can answer from them.
    {4, "web-bundle updates", R"sql(
        CREATE TABLE ota_assets (
            hash  TEXT PRIMARY KEY,  -- SHA-256 of the bytes in base64url, 43 characters
            size  {int64} NOT NULL,
            bytes {bytes} NOT NULL
        );
        CREATE TABLE ota_entries (
            id              TEXT PRIMARY KEY,
            slug            TEXT NOT NULL,
            platform        TEXT NOT NULL,
            runtime_version TEXT NOT NULL,
            channel         TEXT NOT NULL,
            kind            TEXT NOT NULL,  -- 'bundle' or 'rollback'
            created_at      TEXT NOT NULL,  -- ISO 8601, as manifests carry it
            number          {int64} NOT NULL,
            published_at    {int64} NOT NULL,
            UNIQUE (slug, platform, number)
        );
        CREATE INDEX ota_entries_newest
            ON ota_entries(slug, platform, runtime_version, channel, number);
        CREATE TABLE ota_entry_files (
            entry_id TEXT NOT NULL REFERENCES ota_entries(id) ON DELETE CASCADE,
            key      TEXT NOT NULL,
            hash     TEXT NOT NULL REFERENCES ota_assets(hash),
            PRIMARY KEY (entry_id, key)
        );
    )sql"},
    // Events for users' sockets that are too large for a PostgreSQL
    // notification travel as a row the notification names. Rows are read by
    // every node within moments and removed after a few minutes. A lone
    // SQLite node hands events over in memory and leaves the table empty.
    {5, "large events between nodes", R"sql(
        CREATE TABLE bus_events (
            id         TEXT PRIMARY KEY,
            user_id    TEXT NOT NULL,
            body       TEXT NOT NULL,  -- the event as JSON
            created_at {int64} NOT NULL
        );
        CREATE INDEX bus_events_by_age ON bus_events(created_at);
    )sql"},
}};

} // namespace

std::span<const Migration> migrations() { return list; }

} // namespace whiskly::server::storage
