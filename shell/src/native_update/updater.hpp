#pragma once

// The updater: finds the newest release of the application on the release
// host, downloads its package and proves it was signed with the release key,
// and puts the new executable in place of the running one.
//
// The release description, at the configured endpoint:
//
//   {"version": "1.0.3+5", "notes": "…", "date": "2026-12-21T08:00:00Z",
//    "packages": {"linux-x86_64": {"url": "https://…/whiskly-1.0.3+5.tar.gz",
//                                  "minisig": "<the .minisig file's text>"}}}
//
// A description without an entry for this platform offers nothing. The
// package is a gzip-compressed tar holding exactly one regular file,
// "whiskly": the executable. Its minisign signature must verify with the
// release key, and its trusted comment must name the description's version
// ("version:1.0.3+5"), so that an old package, signed in its day, cannot be
// listed as a newer build.

#include "platform/window.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::native_update {

// One release as the description lists it, with this platform's package.
struct Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;     // of the package
    std::string minisig; // the package's .minisig text
};

// A minisign public key: its key id and Ed25519 key.
struct ReleaseKey {
    std::string key_id;     // 8 bytes
    std::string public_key; // 32 bytes

    // Reads the configured form: the base64 of the .pub file's two lines (152
    // characters for a standard key file).
    static platform::Result<ReleaseKey> from_config(std::string_view text);
    // Reads a .pub file's text (an untrusted comment line, then the key line).
    static platform::Result<ReleaseKey> from_pub_file(std::string_view text);
};

// Checks `minisig` (a .minisig file's text) over `bytes` with `key`: the
// key id, the signature ("ED": over the BLAKE2b-512 digest; legacy "Ed":
// over the bytes themselves) and the global signature over the signature and
// the trusted comment. Answers the trusted comment.
platform::Result<std::string> verify_minisign(const ReleaseKey& key, std::string_view bytes,
                                              std::string_view minisig);

// Whether a trusted comment names `version` as one of its fields
// ("version:" + version, separated from others by white space).
bool names_version(std::string_view trusted_comment, std::string_view version);

// Takes the executable out of a package: a gzip tar with exactly one entry, a
// regular file named "whiskly", of at most `limit` bytes.
platform::Result<std::string> unpack_package(std::string_view package, size_t limit);

// Whether the address may be fetched: https, or plain http on a loopback
// host (127.x.x.x, localhost, [::1]) for local use.
bool fetchable(std::string_view url);

// The platform name the description lists packages under.
std::string_view platform_name();

class Updater {
public:
    // Decides whether a release is newer than the running version.
    using NewerThan = std::function<bool(std::string_view running_version, const Release& candidate)>;
    // Told of each piece of the package received: its length, and the size
    // the host announced (none when it announced none).
    using OnChunk = std::function<void(size_t length, std::optional<uint64_t> total)>;

    struct Options {
        std::string endpoint{};   // the release description's address
        std::string public_key{}; // the configured release key (see ReleaseKey)
        std::string running_version{};
        NewerThan newer_than{};
        std::chrono::milliseconds time_limit{std::chrono::seconds(15)};
        // The installed executable the package replaces.
        std::filesystem::path executable{};
        // The package is held in memory, whole, until it is installed.
        size_t package_limit = size_t(256) << 20;
    };

    // Fails when the endpoint is missing or not fetchable, or the key does
    // not read.
    static platform::Result<Updater> build(Options options);

    // The endpoint's release for this platform when `newer_than` says it is
    // newer, nothing otherwise.
    platform::Result<std::optional<Release>> check() const;
    // The package bytes, signature checked.
    platform::Result<std::string> download(const Release& release, const OnChunk& on_chunk) const;
    // Replaces the executable with the package's: written beside it, flushed,
    // then renamed over it, so the old file stays whole until the new one is.
    platform::Status install(const Release& release, std::string_view package) const;

    const std::filesystem::path& executable() const { return options_.executable; }

private:
    Updater(Options options, ReleaseKey key) : options_(std::move(options)), key_(std::move(key)) {}
    Options options_;
    ReleaseKey key_;
};

} // namespace whiskly::native_update
