#pragma once

// Rows and records, private to the storage: the columns of an account, a
// session, a pairing and a published web bundle in the order they are read
// back, how a row becomes a record, the key that makes usernames unique
// regardless of case, and the check that a database still has every table
// and column the queries use. `Row` is anything that reads one result row
// by column index (db::Row).

#include "storage/storage.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::storage {

inline std::string username_key(std::string_view username) {
    std::string key(username);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

inline constexpr std::string_view account_columns =
    "user_id, kind, username, display_name, created_at, deletion_requested_at, "
    "deletion_purge_after";

template <class Row>
Account read_account(const Row& r) {
    Account a;
    a.user_id = r.text(0);
    a.kind = r.text(1);
    a.username = r.optional_text(2);
    a.display_name = r.optional_text(3);
    a.created_at = r.integer(4);
    const auto requested = r.optional_integer(5), purge = r.optional_integer(6);
    if (requested && purge)
        a.deletion = Deletion{*requested, *purge};
    return a;
}

inline constexpr std::string_view session_columns =
    "id, user_id, token_hash, device_id, platform, model, device, created_at, last_seen_at, "
    "revoked_at, revoke_reason";

template <class Row>
Session read_session(const Row& r) {
    Session s;
    s.id = r.text(0);
    s.user_id = r.text(1);
    s.token_hash = r.text(2);
    s.device.device_id = r.text(3);
    s.device.platform = r.text(4);
    s.device.model = r.text(5);
    s.device.record = r.text(6);
    s.created_at = r.integer(7);
    s.last_seen_at = r.integer(8);
    s.revoked_at = r.optional_integer(9);
    s.revoke_reason = r.optional_text(10);
    return s;
}

inline constexpr std::string_view pairing_columns =
    "id, poll_secret_hash, code_hash, status, device_id, platform, model, device, country, "
    "created_at, expires_at, answered_by, answered_session";

template <class Row>
Pairing read_pairing(const Row& r) {
    Pairing p;
    p.id = r.text(0);
    p.poll_secret_hash = r.text(1);
    p.code_hash = r.text(2);
    // An unknown status can only come from a later service; treating it as
    // delivered keeps it from being answered or delivered again.
    p.status = parse_status(r.text(3)).value_or(PairingStatus::Delivered);
    p.device.device_id = r.text(4);
    p.device.platform = r.text(5);
    p.device.model = r.text(6);
    p.device.record = r.text(7);
    p.country = r.text(8);
    p.created_at = r.integer(9);
    p.expires_at = r.integer(10);
    p.answered_by = r.optional_text(11);
    p.answered_session = r.optional_text(12);
    return p;
}

inline constexpr std::string_view ota_entry_columns =
    "id, slug, platform, runtime_version, channel, kind, created_at, number, published_at";

template <class Row>
OtaEntry read_ota_entry(const Row& r) {
    OtaEntry e;
    e.id = r.text(0);
    e.slug = r.text(1);
    e.platform = r.text(2);
    e.runtime_version = r.text(3);
    e.channel = r.text(4);
    e.kind = parse_kind(r.text(5));
    e.created_at = r.text(6);
    e.number = r.integer(7);
    e.published_at = r.integer(8);
    return e;
}

// Files in the order manifests list them: bytewise by key, whatever
// collation the database would sort text by.
inline void sort_files(std::vector<OtaFile>& files) {
    std::sort(files.begin(), files.end(),
              [](const OtaFile& a, const OtaFile& b) { return a.key < b.key; });
}

// Every column the queries name, by table, ", "-separated.
struct TableColumns {
    std::string_view table;
    std::string_view columns;
};
inline constexpr TableColumns used_columns[] = {
    {"schema_version", "version, description, applied_at"},
    {"accounts", account_columns},
    {"accounts", "username_key"},
    {"sessions", session_columns},
    {"pairings", pairing_columns},
    {"ota_entries", ota_entry_columns},
    {"ota_entry_files", "entry_id, key, hash"},
    {"ota_assets", "hash, size, bytes"},
    {"bus_events", "id, user_id, body, created_at"},
    {"sync_accounts", "user_id, seq, hlc, created_day, results_kept"},
    {"sync_habits", "user_id, habit_id, fields, hlcs, archived_at, archive_reason, changed_seq"},
    {"sync_ticks", "user_id, habit_id, day, done, hlc, coins, changed_seq"},
    {"sync_focus", "user_id, session_id, day, minutes, started_at, habit_id, changed_seq"},
    {"sync_days", "user_id, day, focus_min_floor, focus_n_floor, detox_min, detox_tries, changed_seq"},
    {"sync_sections", "user_id, name, body, changed_seq"},
    {"sync_ops", "user_id, op_id, result, n"},
    {"wallets", "user_id, rev, balance, granted, archived_earned, bonus_earned, total_spent, legacy, imports, requests_kept"},
    {"wallet_daily", "user_id, day, device, beans"},
    {"wallet_devices", "user_id, device, last_sync_date"},
    {"wallet_bonuses", "user_id, kind, key, day, beans"},
    {"wallet_inventory", "user_id, item, count, acquired_at"},
    {"wallet_room", "user_id, key, value, hlc"},
    {"wallet_requests", "user_id, id, fingerprint, answer, n"},
};

// What the database lacks of `used_columns`, described for the operator
// ("table pairings is missing"), or nothing when every column is there.
// `columns_of(table)` answers the column names of a table, none when the
// table doesn't exist, or a failure.
template <class ColumnsOf>
Result<std::optional<std::string>> missing_columns(ColumnsOf&& columns_of) {
    for (const auto& used : used_columns) {
        Result<std::vector<std::string>> present = columns_of(used.table);
        if (!present)
            return failure(present.error());
        if (present->empty())
            return "table " + std::string(used.table) + " is missing";
        std::string_view rest = used.columns;
        while (!rest.empty()) {
            const auto comma = rest.find(", ");
            const std::string column(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
            if (std::find(present->begin(), present->end(), column) == present->end())
                return "column " + std::string(used.table) + "." + column + " is missing";
        }
    }
    return std::nullopt;
}

} // namespace whiskly::server::storage
