#pragma once

// The over-the-air store of web bundles: which downloaded bundle is running
// (the app server reads it on every request), the persisted state with the
// current and pending updates, the content-addressed blobs, and the
// operations on them: the manifest check, the download that stages an
// update, activation at start-up and on request, boot confirmation and the
// collection of blobs nothing needs.
//
// Locks, always taken in this order and never held during a transfer:
// the saved state, then the running slot's write lock. The offered manifest
// has a lock of its own that is never held together with the saved state.

#include "ota/records.hpp"
#include "platform/window.hpp"
#include "support/poison_mutex.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace whiskly::platform { class App; class EmbeddedBundle; }

namespace whiskly::ota {

// Where updates come from and how they are proven authentic. Fixed at build
// time for each executable (`compiled_settings`).
struct Settings {
    // The update service's address, under which "/godot-manifest" is asked
    // for. Empty turns updates off: every check answers "disabled".
    std::string base_url;
    // The service's RSA public key as a PEM SubjectPublicKeyInfo.
    std::string public_key_pem;
};

// The settings this executable was built with; each executable links its own
// (see `whiskly_ota_settings` in the build).
const Settings& compiled_settings();

// What one exchange with the update service may take.
struct Limits {
    std::chrono::milliseconds manifest_time{std::chrono::seconds(8)};
    size_t manifest_body = size_t(4) << 20;
    std::chrono::milliseconds asset_time{std::chrono::seconds(180)};
    size_t asset_body = size_t(96) << 20;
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
    // What a store is opened with.
    struct Environment {
        std::filesystem::path directory;
        std::string version;                           // the application's version
        const platform::EmbeddedBundle* bundle = nullptr; // for the build stamp
        Settings settings;
        Limits limits;
    };

    // Builds the store for this process: the directory (the application data
    // directory + "ota", else the temporary directory + "whiskly-ota"), then
    // everything `open` does. Never fails.
    static std::shared_ptr<Ota> load(platform::App& app);
    static std::shared_ptr<Ota> load(platform::App& app, Settings settings);

    // Creates "blobs", reads "state.json" (the fresh state when it is missing
    // or does not read), runs the start-up transition (activation, the
    // runtime and age checks, the boot count), writes the state back and
    // collects garbage. This is one launch. Never fails.
    static std::shared_ptr<Ota> open(Environment environment);

    // Replaces "state.json" in `directory` atomically. A failure leaves the
    // old file and is not reported: the state is written again at its next
    // change. Called with the saved-state lock held.
    static void save(const std::filesystem::path& directory, const Saved& saved);

    // A store that holds nothing yet and runs no transition; updates are off.
    explicit Ota(std::filesystem::path directory);
    Ota(Environment environment, std::string build_stamp, Saved saved);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path blob_directory() const { return directory_ / "blobs"; }
    const std::shared_ptr<RunningSlot>& running() const { return running_; }
    const std::string& runtime_version() const { return runtime_version_; }
    const std::string& build_stamp() const { return build_stamp_; }

    // The enabled switch: on unless turned off, and only ever on when there
    // is a service to ask.
    bool enabled() const { return enabled_ && !settings_.base_url.empty(); }
    void set_enabled(bool enabled) { enabled_ = enabled; }

    // A copy of the saved state (the fresh state if its lock is poisoned).
    Saved saved() const;

    // One manifest request: "update" (the manifest is offered for download),
    // "no-update" or "rollback", or why not.
    platform::Result<std::string> check();
    // Takes the offered manifest and stages its bundle as the pending update,
    // downloading only what is neither a blob already nor identical to a file
    // of `bundle`. Answers "ready".
    platform::Result<std::string> download(const platform::EmbeddedBundle& bundle);
    // Makes the pending update current (if any), serves the current update
    // (or the embedded bundle) from now on, and resets the attempt count.
    platform::Status apply();
    // The page booted with the bundle it was given.
    platform::Status boot_ok();
    // The bundle being served, or nothing for the embedded one.
    std::optional<RunningUpdate> running_update() const;
    // Removes every entry of "blobs" that neither `current` nor `pending`
    // refers to; directories stay.
    void collect_garbage();

private:
    void start_up(Saved& saved);
    void set_slot(const std::optional<Update>& update);
    platform::Result<std::string> rollback_directive();

    std::filesystem::path directory_;
    std::string runtime_version_;
    std::string build_stamp_;
    Settings settings_;
    Limits limits_;
    std::atomic<bool> enabled_ = true;
    std::shared_ptr<RunningSlot> running_ = std::make_shared<RunningSlot>();
    mutable support::Guarded<Saved> saved_;
    support::Guarded<std::optional<Manifest>> offered_;
};

// The commands: `ota_check` answers "disabled" while updates are off, and
// both log their failures as warnings before answering them.
platform::Result<std::string> ota_check(Ota& ota);
platform::Result<std::string> ota_download(Ota& ota, const platform::EmbeddedBundle& bundle);

} // namespace whiskly::ota
