#pragma once

// The records of the over-the-air store and how they are read and written:
// the persisted state ("state.json"), the updates in it, the manifest the
// update service sends, the embedded bundle's build stamp, and the small
// rules every operation shares. Nothing here touches the disk or the
// network, so every rule can be tested (and fuzzed) on its own.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::ota {

// Where the bytes of one bundle file are.
struct FileRef {
    std::string hash;      // SHA-256 in base64url without padding: the blob's name
    bool embedded = false; // byte-identical to the embedded bundle's file at the same key
    bool operator==(const FileRef&) const = default;
};

// One complete downloaded bundle, as staged or active.
struct Update {
    std::string id;
    std::string created_at;
    std::string runtime_version;
    std::optional<uint64_t> number;
    // Keyed by bundle-relative path, never with a leading "/".
    std::map<std::string, FileRef> files;
    bool operator==(const Update&) const = default;
};

// The persisted state.
struct Saved {
    std::string installation_id; // empty until the first check
    std::optional<Update> current;
    std::optional<Update> pending;
    uint32_t boot_attempts = 0;  // launches of `current` not yet confirmed
    bool operator==(const Saved&) const = default;
};

struct ManifestAsset {
    std::string key;
    std::string url;
    std::string hash;
    bool operator==(const ManifestAsset&) const = default;
};

// An update as the update service describes it.
struct Manifest {
    std::string id;
    std::string created_at;
    std::string runtime_version;
    std::vector<ManifestAsset> assets;
    std::optional<uint64_t> ota_number; // "extra"."otaNumber"
    bool operator==(const Manifest&) const = default;
};

// What pages learn about the bundle being served.
struct RunningUpdate {
    std::string id;
    std::optional<uint64_t> number;
};

// Reads "state.json". Any required key missing, any value of the wrong type,
// or text that is not JSON fails with a description; unknown keys are
// ignored, and a missing "current", "pending" or "number" means null.
std::expected<Saved, std::string> read_saved(std::string_view json);

// The compact JSON of `saved`, keys in their fixed order and every "files"
// object in ascending key order. Fails only for text that is not UTF-8.
std::expected<std::string, std::string> write_saved(const Saved& saved);

// Reads a manifest body; unknown keys are ignored.
std::expected<Manifest, std::string> read_manifest(std::string_view json);

// "builtAt" of an "/ota-build.json" text, or empty when it does not parse.
std::string read_stamp(std::string_view json);

// Whether an update created at `created_at` is older than a bundle built at
// `built_at`, comparing both to the second (their first 19 bytes, unless that
// would cut a character). Never true when either is empty.
bool predates(std::string_view created_at, std::string_view built_at);

// The application version without build metadata: everything before the
// first "+".
std::string runtime_version_of(std::string_view version);

// The content hash of a file: SHA-256 in base64url without padding.
std::string content_hash(std::string_view bytes);

// A bundle-relative path that is safe as a key: not empty, no leading "/",
// no "\", and no empty, "." or ".." segment.
bool valid_asset_key(std::string_view key);

// Exactly 43 base64url characters.
bool valid_content_hash(std::string_view hash);

// The value of the first `sig` entry of an "x-ota-signature" header: entries
// split at ",", trimmed, name and value split at the first "=", and every
// leading and trailing double quote removed from the value.
std::optional<std::string> signature_entry(std::string_view header);

// `text` in double quotes with quotes, backslashes and control characters
// escaped, as failure messages quote what the server sent.
std::string quoted_text(std::string_view text);

} // namespace whiskly::ota
