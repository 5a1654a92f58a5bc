#pragma once

// Publishing for the desktop shells: a built web bundle (the folder the web
// app's desktop build writes), or a rollback directive that sends shells
// back to the bundle they were built with. Entries go to the database, so
// every service node on it offers the same ones.

#include "storage/storage.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::ota {

struct BundleFile {
    std::string key; // the path inside the bundle, "/"-separated
    std::string hash;
    std::string bytes;
};

struct Bundle {
    std::string built_at;          // "builtAt" of its ota-build.json
    std::vector<BundleFile> files; // ascending by key
};

// Reads every file under `dir`. Refused, with the reason: a folder that
// isn't one, a bundle without "index.html" or "ota-build.json" at its top,
// an ota-build.json without a "builtAt" time, a file name a shell would not
// accept as an asset key, anything that is neither a file nor a folder, a
// file larger than a shell reads, or more files than fit in a manifest.
Result<Bundle> read_bundle(const std::filesystem::path& dir);

struct Published {
    storage::OtaEntry entry; // with its number
    int64_t new_contents = 0;
};

// Publishes `bundle` for the desktop shells of `runtime_version` on
// `channel`: a new id, created at the bundle's build time (so a shell whose
// own bundle is newer keeps it), and the next number.
Result<Published> publish_bundle(storage::Storage& storage, const Bundle& bundle,
                                 std::string_view runtime_version, std::string_view channel,
                                 int64_t now_ms);

// Publishes a rollback directive for the desktop shells of
// `runtime_version` on `channel`.
Result<Published> publish_rollback(storage::Storage& storage, std::string_view runtime_version,
                                   std::string_view channel, int64_t now_ms);

} // namespace whiskly::server::ota
