#include "storage/migration.hpp"

#include <array>

namespace whiskly::server::storage {

namespace {

// Never edit an entry once it has shipped: add a new one. A version number
// means the same tables in either database. Times are milliseconds since the
// Unix epoch; texts are UTF-8.
constexpr std::array<Migration, 7> list{{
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
    // The habit sync: each user's habits, ticks, focus sessions, day
    // figures and named sections, every row marked with the seq of the
    // batch that last changed it, so a device that has seen seq n is sent
    // exactly the rows above n. Days are counted from 2020-01-01; clock
    // values are HLC texts, which compare as text. sync_ops remembers the
    // latest results by op id (n counts them per user), so an operation a
    // device sends again is answered as before and changes nothing.
    {6, "habit sync", R"sql(
        CREATE TABLE sync_accounts (
            user_id      TEXT PRIMARY KEY REFERENCES accounts(user_id) ON DELETE CASCADE,
            seq          {int64} NOT NULL,
            hlc          TEXT NOT NULL,
            created_day  TEXT NOT NULL,
            results_kept {int64} NOT NULL
        );
        CREATE TABLE sync_habits (
            user_id        TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            habit_id       TEXT NOT NULL,
            fields         TEXT NOT NULL,  -- the habit record as JSON
            hlcs           TEXT NOT NULL,  -- JSON: field -> HLC of its last change, "*" for the rest
            archived_at    {int64},        -- null while active
            archive_reason TEXT,
            changed_seq    {int64} NOT NULL,
            PRIMARY KEY (user_id, habit_id)
        );
        CREATE INDEX sync_habits_changed ON sync_habits(user_id, changed_seq);
        CREATE TABLE sync_ticks (
            user_id     TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            habit_id    TEXT NOT NULL,
            day         {int64} NOT NULL,
            done        {int64} NOT NULL,  -- 0: unticked, which wins over older ticks
            hlc         TEXT NOT NULL,
            coins       {int64} NOT NULL,
            changed_seq {int64} NOT NULL,
            PRIMARY KEY (user_id, habit_id, day)
        );
        CREATE INDEX sync_ticks_by_day ON sync_ticks(user_id, day);
        CREATE INDEX sync_ticks_changed ON sync_ticks(user_id, changed_seq);
        CREATE TABLE sync_focus (
            user_id     TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            session_id  TEXT NOT NULL,
            day         {int64} NOT NULL,
            minutes     {int64} NOT NULL,
            started_at  TEXT NOT NULL,     -- as the device sent it, JSON
            habit_id    TEXT,
            changed_seq {int64} NOT NULL,
            PRIMARY KEY (user_id, session_id)
        );
        CREATE INDEX sync_focus_by_day ON sync_focus(user_id, day);
        CREATE INDEX sync_focus_changed ON sync_focus(user_id, changed_seq);
        CREATE TABLE sync_days (
            user_id         TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            day             {int64} NOT NULL,
            focus_min_floor {int64} NOT NULL,
            focus_n_floor   {int64} NOT NULL,
            detox_min       {int64} NOT NULL,
            detox_tries     {int64} NOT NULL,
            changed_seq     {int64} NOT NULL,
            PRIMARY KEY (user_id, day)
        );
        CREATE TABLE sync_sections (
            user_id     TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            name        TEXT NOT NULL,
            body        TEXT NOT NULL,     -- JSON
            changed_seq {int64} NOT NULL,
            PRIMARY KEY (user_id, name)
        );
        CREATE TABLE sync_ops (
            user_id TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            op_id   TEXT NOT NULL,
            result  TEXT NOT NULL,         -- JSON
            n       {int64} NOT NULL,
            PRIMARY KEY (user_id, op_id)
        );
        CREATE INDEX sync_ops_by_n ON sync_ops(user_id, n);
    )sql"},
    // The wallet: the service is the authority for each user's beans. The
    // balance is kept beside the figures it is made of (granted + the days
    // counted + archived_earned + bonus_earned + legacy - total_spent), so
    // every change can be checked against them. Days are counted from
    // 2020-01-01; a day's beans are kept per device, since each device may
    // add only what its own total is above what it already added.
    // wallet_requests remembers the latest answers by request id (n counts
    // them per user), so a purchase sent again is charged once.
    {7, "wallet", R"sql(
        CREATE TABLE wallets (
            user_id         TEXT PRIMARY KEY REFERENCES accounts(user_id) ON DELETE CASCADE,
            rev             {int64} NOT NULL,
            balance         {int64} NOT NULL,
            granted         {int64} NOT NULL,
            archived_earned {int64} NOT NULL,  -- days too old to keep one by one
            bonus_earned    {int64} NOT NULL,
            total_spent     {int64} NOT NULL,
            legacy          {int64},           -- beans a first-contact import brought; null without one
            imports         TEXT,              -- JSON: what that import asked for
            requests_kept   {int64} NOT NULL
        );
        CREATE TABLE wallet_daily (
            user_id TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            day     {int64} NOT NULL,
            device  TEXT NOT NULL,
            beans   {int64} NOT NULL,
            PRIMARY KEY (user_id, day, device)
        );
        CREATE TABLE wallet_devices (
            user_id        TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            device         TEXT NOT NULL,
            last_sync_date TEXT NOT NULL,
            PRIMARY KEY (user_id, device)
        );
        CREATE TABLE wallet_bonuses (
            user_id TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            kind    TEXT NOT NULL,            -- 'milestone' (key: keepsake id) or 'floor-bribe' (key: round)
            key     TEXT NOT NULL,
            day     TEXT NOT NULL,
            beans   {int64} NOT NULL,
            PRIMARY KEY (user_id, kind, key)
        );
        CREATE TABLE wallet_inventory (
            user_id     TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            item        TEXT NOT NULL,
            count       {int64} NOT NULL,
            acquired_at TEXT NOT NULL,        -- ISO 8601
            PRIMARY KEY (user_id, item)
        );
        CREATE TABLE wallet_room (
            user_id TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            key     TEXT NOT NULL,            -- a layer id or 'theme'
            value   TEXT,                     -- null: the layer's default piece
            hlc     TEXT NOT NULL,
            PRIMARY KEY (user_id, key)
        );
        CREATE TABLE wallet_requests (
            user_id     TEXT NOT NULL REFERENCES accounts(user_id) ON DELETE CASCADE,
            id          TEXT NOT NULL,
            fingerprint TEXT NOT NULL,        -- what was asked, so another request under the id is told
            answer      TEXT NOT NULL,        -- JSON: the first answer
            n           {int64} NOT NULL,
            PRIMARY KEY (user_id, id)
        );
        CREATE INDEX wallet_requests_by_n ON wallet_requests(user_id, n);
    )sql"},
}};

} // namespace

std::span<const Migration> migrations() { return list; }

} // namespace whiskly::server::storage
