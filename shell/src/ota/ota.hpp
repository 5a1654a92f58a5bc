#pragma once

// The over-the-air store of web bundles. For now it holds what the app server
// reads on every request: which downloaded bundle is running (if any) and
// where its blobs live. Checking, downloading and activation build on this.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace whiskly::platform { class App; }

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

// The bundle the app server answers from right now. Empty means the embedded
// bundle. Writers (activation) take the lock exclusively; the app server only
// ever reads.
struct RunningSlot {
    mutable std::shared_mutex lock;
    std::optional<Update> update;
};

class Ota {
public:
    // Builds the store for this process: the directory (the application data
    // directory + "ota", else the temporary directory + "whiskly-ota") with
    // its "blobs" folder. Never fails.
    static std::shared_ptr<Ota> load(platform::App& app);

    explicit Ota(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path blob_directory() const { return directory_ / "blobs"; }
    const std::shared_ptr<RunningSlot>& running() const { return running_; }

private:
    std::filesystem::path directory_;
    std::shared_ptr<RunningSlot> running_ = std::make_shared<RunningSlot>();
};

} // namespace whiskly::ota
