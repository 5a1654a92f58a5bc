/*
 * Keeps an application bundle up to date over the network and decides at each start whether the
 * downloaded one or the embedded one is served. check() asks the server and keeps a signed
 * manifest as the offer, download() takes that offer and stages its files as pending, and apply()
 * or the next start makes pending current. Files are stored as blobs named by their content hash,
 * beside a state.json that records the current and pending updates and the count of unconfirmed
 * boots. The saved state and the slot of the update being served have separate locks. Where both
 * are needed, the saved state's is taken first.
 */
#include "ota/ota.hpp"

#include "platform/app.hpp"
#include "support/atomic_file.hpp"
#include "support/crypto.hpp"
#include "support/http_client.hpp"
#include "support/log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

namespace whiskly::ota {

namespace {

using Error = std::unexpected<std::string>;

// A bundle is served on at most this many launches in a row minus one
// without its page confirming the boot.
constexpr uint32_t boot_loop_limit = 3;

constexpr mode_t state_mode = 0600; // the installation identifier is this user's own
constexpr mode_t blob_mode = 0644;

// Answers nothing when the file cannot be opened, so a first start without a state.json takes the
// same path as an unreadable one. An empty file answers an empty string, which is left to the
// parser to judge.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    if (file.bad())
        return std::nullopt;
    return bytes;
}

// The error code overload does not throw: a missing path or a failed lookup both answer false, and
// callers then treat the file as absent.
bool is_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// A save killed between creating its temporary file and renaming it leaves
// the temporary behind; nothing else ever writes these names.
void remove_abandoned_saves(const std::filesystem::path& directory) {
    // If the directory cannot be opened, the error is set and the loop body does not run; an error
    // while advancing ends the sweep early. Leftovers then wait for the next start.
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("state.json.tmp-"))
            ::unlink(it->path().c_str());
    }
}

// 32 lowercase hexadecimal digits that no other installation will pick: the
// time to the nanosecond, this process and the store's path, hashed.
std::string new_installation_id(const std::filesystem::path& directory) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part below one second: at 12.5 s since the epoch, seconds holds 12 and this holds
    // 500000000.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    const std::string seed = std::to_string(seconds.count()) + std::to_string(nanoseconds.count()) +
                             std::to_string(::getpid()) + directory.string();
    const auto digest = support::sha256(seed);
    // The first 16 of the digest's 32 bytes, two digits each, give the 32 digits.
    return support::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

// Keeps what serving and the start-up checks need and leaves the asset addresses behind. The file
// map is passed in separately because only download() knows whether each file came from the
// embedded bundle or from a blob.
Update staged_update(const Manifest& manifest, std::map<std::string, FileRef> files) {
    return Update{.id = manifest.id,
                  .created_at = manifest.created_at,
                  .runtime_version = manifest.runtime_version,
                  .number = manifest.ota_number,
                  .files = std::move(files)};
}

} // namespace

// ---------------------------------------------------------------------------
// Opening the store

Ota::Ota(std::filesystem::path directory) : directory_(std::move(directory)) {}

// Each initializer moves out or reads a different field of the environment, so the fields not yet
// used are still intact. The bundle pointer is not kept; open() has read the stamp from it by
// then.
Ota::Ota(Environment environment, std::string build_stamp, Saved saved)
    : directory_(std::move(environment.directory)),
      runtime_version_(runtime_version_of(environment.version)), build_stamp_(std::move(build_stamp)),
      settings_(std::move(environment.settings)), limits_(environment.limits), saved_(std::move(saved)) {}

std::shared_ptr<Ota> Ota::load(platform::App& app) { return load(app, compiled_settings()); }

std::shared_ptr<Ota> Ota::load(platform::App& app, Settings settings) {
    Environment environment;
    // Without a data directory the store lives under the temporary directory, so updates still
    // work but last only as long as that directory's contents.
    if (auto data = app.data_dir()) {
        environment.directory = *data / "ota";
    } else {
        std::error_code ignored;
        environment.directory = std::filesystem::temp_directory_path(ignored) / "whiskly-ota";
    }
    environment.version = app.info().version;
    environment.bundle = &app.embedded();
    environment.settings = std::move(settings);
    return open(std::move(environment));
}

std::shared_ptr<Ota> Ota::open(Environment environment) {
    // A failure here surfaces later, from the operation that needs the folder.
    std::error_code ignored;
    // Creates the store's own directory as well, as the parent of the blobs.
    std::filesystem::create_directories(environment.directory / "blobs", ignored);
    remove_abandoned_saves(environment.directory);

    // Must be read before the environment is moved into the new object below. Without a bundle or
    // a stamp file it stays empty.
    std::string stamp;
    if (environment.bundle)
        if (auto file = environment.bundle->file("/ota-build.json"))
            stamp = read_stamp(*file);

    // An unreadable or damaged state starts over; it is overwritten below.
    Saved saved;
    if (auto text = read_whole(environment.directory / "state.json"))
        if (auto read = read_saved(*text))
            saved = std::move(*read);

    auto ota = std::make_shared<Ota>(std::move(environment), std::move(stamp), Saved{});
    {
        auto locked = ota->saved_.lock(); // a fresh lock is never poisoned
        **locked = std::move(saved);
        // The boot attempt is counted and written before any page can run, so a launch that
        // crashes later has already been counted.
        ota->start_up(**locked);
        save(ota->directory_, **locked);
    }
    // Runs after the block above has released the saved state, because it takes that same lock. It
    // also comes after start_up(), so the blobs of an update dropped there are removed at once.
    ota->collect_garbage();
    return ota;
}

// Chooses what this launch serves. A pending update is promoted first, so the runtime, age and
// boot loop checks below apply to it as well. Only the path that serves an update returns early;
// the others end with a zero count and the embedded build.
void Ota::start_up(Saved& saved) {
    if (saved.pending) {
        log::info("[ota] activating pending update " + saved.pending->id);
        saved.current = std::move(saved.pending);
        // Moving from an optional leaves it holding a hollow value; without the reset that husk
        // would be saved and activated as an update on the next launch.
        saved.pending.reset();
        saved.boot_attempts = 0;
    }
    if (saved.current && saved.current->runtime_version != runtime_version_) {
        log::info("[ota] runtime version changed; dropping " + saved.current->id);
        saved.current.reset();
    } else if (saved.current && predates(saved.current->created_at, build_stamp_)) {
        log::info("[ota] " + saved.current->id + " predates this build; dropping it");
        saved.current.reset();
    } else if (saved.current) {
        // With a limit of 3, a newly promoted update is served with the count going from 0 to 1,
        // then from 1 to 2. On the third launch 2 + 1 is not below 3 and the update is dropped,
        // unless boot_ok() set the count back to zero in between.
        if (saved.boot_attempts + 1 < boot_loop_limit) {
            saved.boot_attempts += 1;
            set_slot(saved.current);
            return;
        }
        log::warning("[ota] boot loop guard tripped; back to the embedded build");
        saved.current.reset();
    }
    saved.boot_attempts = 0;
    // An empty slot stands for the embedded build.
    set_slot(std::nullopt);
}

// Takes a copy, so later changes to the saved state, such as a rollback, do not reach the bundle
// being served. The exclusive lock keeps readers such as running_update() from seeing a
// half-written update.
void Ota::set_slot(const std::optional<Update>& update) {
    std::unique_lock lock(running_->lock);
    running_->update = update;
}

// Best effort: when the state cannot be serialized or written, nothing is reported and the state
// in memory carries on. Callers pass state they hold locked, so saves from one object do not
// overlap.
void Ota::save(const std::filesystem::path& directory, const Saved& saved) {
    auto text = write_saved(saved);
    if (!text)
        return;
    (void)support::write_file_atomically(directory / "state.json", *text, state_mode);
}

Saved Ota::saved() const { return saved_.read_or(Saved{}); }

// ---------------------------------------------------------------------------
// Check

platform::Result<std::string> Ota::check() {
    // Copied out under the lock so that the request below runs without it; a slow server then does
    // not block apply() or boot_ok().
    std::string installation_id;
    std::optional<std::string> current_id;
    {
        auto saved = saved_.lock();
        if (!saved)
            return Error(saved.error());
        auto& state = **saved;
        // The identifier is made on the first check rather than at start-up, and saved before it
        // is sent, so later launches send the same one.
        if (state.installation_id.empty()) {
            state.installation_id = new_installation_id(directory_);
            save(directory_, state);
        }
        installation_id = state.installation_id;
        if (state.current)
            current_id = state.current->id;
    }

    support::http::Request request{
        .url = settings_.base_url + "/godot-manifest",
        .headers = {{"x-ota-app-slug", "whiskly"},
                    {"x-ota-platform", "desktop"},
                    {"x-ota-runtime-version", runtime_version_},
                    {"x-ota-channel", "production"},
                    {"x-ota-installation-id", installation_id}},
        .time_limit = limits_.manifest_time,
        .body_limit = limits_.manifest_body,
    };
    // Left out while the embedded build is current, since that has no update id.
    if (current_id)
        request.headers.emplace_back("x-ota-current-id", *current_id);
    auto response = support::http::get(request);
    if (!response)
        return Error("manifest request: " + response.error());
    const std::string status = response->header("x-ota-status").value_or("");
    const auto signature_header = response->header("x-ota-signature");
    if (response->body_error)
        return Error("manifest body: " + *response->body_error);
    const std::string& body = response->body;

    if (status == "no-update")
        return std::string("no-update");
    if (status == "rollback")
        return rollback_directive();
    if (status != "update")
        return Error("unexpected x-ota-status " + quoted_text(status));

    // From here on the answer is an offer, and it must carry a signature over the whole body.
    if (!signature_header)
        return Error("server sent no signature");
    const auto entry = signature_entry(*signature_header);
    if (!entry)
        return Error("malformed x-ota-signature header");
    auto signature = support::base64_decode(*entry);
    if (!signature)
        return Error("signature base64: " + signature.error());
    auto key = support::RsaPublicKey::from_pem(settings_.public_key_pem);
    if (!key)
        return Error("public key: " + key.error());
    if (signature->empty())
        return Error("signature: the signature is empty");
    // Over the bytes as received: a body cut at the limit cannot pass.
    if (!key->verify_pkcs1_sha256(body, *signature))
        return Error("manifest signature verification failed");

    // The body is parsed only after its signature has verified, so an unsigned body never reaches
    // the JSON reader.
    auto manifest = read_manifest(body);
    if (!manifest)
        return Error("manifest JSON: " + manifest.error());
    // The runtime version was only a request header; the signed manifest has to agree, or
    // start_up() would drop the update on the next launch.
    if (manifest->runtime_version != runtime_version_)
        return Error("manifest runtime " + manifest->runtime_version + " \u2260 " + runtime_version_);
    if (current_id && *current_id == manifest->id)
        return std::string("no-update");
    // The same test start_up() makes. Offering such an update would only download files for a
    // bundle that the next launch discards.
    if (predates(manifest->created_at, build_stamp_)) {
        log::info("[ota] offered update predates this build; staying on embedded");
        return std::string("no-update");
    }

    // A newer offer replaces one not yet downloaded. Only the manifest is held, in memory, so an
    // offer does not outlive the process.
    auto offered = offered_.lock();
    if (!offered)
        return Error(offered.error());
    **offered = std::move(*manifest);
    return std::string("update");
}

platform::Result<std::string> Ota::rollback_directive() {
    auto saved = saved_.lock();
    if (!saved)
        return Error(saved.error());
    auto& state = **saved;
    // A staged update is withdrawn even when nothing is current; otherwise the next launch would
    // activate it. The answer is "rollback" only when there was a current update to leave.
    state.pending.reset();
    if (!state.current) {
        save(directory_, state);
        return std::string("no-update");
    }
    // The bundle on screen stays served until the next activation.
    log::info("[ota] server rollback directive");
    // Only the saved state changes here, not the slot. No collection runs either, so the blobs of
    // the bundle still on screen remain on disk.
    state.current.reset();
    state.boot_attempts = 0;
    save(directory_, state);
    return std::string("rollback");
}

// ---------------------------------------------------------------------------
// Download

platform::Result<std::string> Ota::download(const platform::EmbeddedBundle& bundle) {
    std::optional<Manifest> manifest;
    {
        auto offered = offered_.lock();
        if (!offered)
            return Error(offered.error());
        // Takes the offer out, so two concurrent downloads cannot both work on it. After a failed
        // download the offer is gone and check() has to run again; blobs already written can be
        // reused if they have not been collected.
        manifest = std::exchange(**offered, std::nullopt);
    }
    if (!manifest)
        return Error("nothing offered");

    const auto blobs = blob_directory();
    std::map<std::string, FileRef> files;
    size_t downloaded = 0;
    for (const auto& asset : manifest->assets) {
        // The hash becomes a file name below and the key a bundle path, so both are checked before
        // either is used.
        if (!valid_asset_key(asset.key) || !valid_content_hash(asset.hash))
            return Error("bad asset entry " + quoted_text(asset.key));
        const auto blob = blobs / asset.hash;
        // Blobs are hashed before they are written, so presence is enough here. Two keys with the
        // same hash cost one download: the first writes the blob and the second finds it.
        if (is_file(blob)) {
            files.insert_or_assign(asset.key, FileRef{.hash = asset.hash, .embedded = false});
            continue;
        }
        // A file unchanged since the embedded build is only referenced, not copied into the store.
        // Bundle paths start with a slash and asset keys do not.
        if (auto embedded = bundle.file("/" + asset.key); embedded && content_hash(*embedded) == asset.hash) {
            files.insert_or_assign(asset.key, FileRef{.hash = asset.hash, .embedded = true});
            continue;
        }
        auto response = support::http::get({.url = asset.url,
                                            .headers = {},
                                            .time_limit = limits_.asset_time,
                                            .body_limit = limits_.asset_body});
        if (!response)
            return Error(asset.key + ": " + response.error());
        if (response->body_error)
            return Error(asset.key + ": " + *response->body_error);
        // The expected hash comes from the signed manifest, which is what ties this separately
        // fetched file to the signature.
        if (content_hash(response->body) != asset.hash)
            return Error(asset.key + ": hash mismatch");
        // Each writer has a temporary name of its own, so two downloads of the
        // same content never write into one file.
        if (auto written = support::write_file_atomically(blob, response->body, blob_mode); !written)
            return Error(asset.key + ": " + written.error());
        files.insert_or_assign(asset.key, FileRef{.hash = asset.hash, .embedded = false});
        ++downloaded;
    }
    if (!files.contains("index.html"))
        return Error(std::string("update has no index.html"));

    // Taken now because the map is moved into the staged update before the log line needs the
    // count.
    const size_t count = files.size();
    {
        // Held across both the presence check and the staging. collect_garbage() takes the same
        // lock, so it cannot remove a blob between the two, and once staged the blobs count as
        // wanted.
        auto saved = saved_.lock();
        if (!saved)
            return Error(saved.error());
        // A collection that ran while this download was on the network did
        // not know these blobs and may have removed them; staging an update
        // without them would serve a mix of two bundles.
        for (const auto& [key, file] : files)
            if (!file.embedded && !is_file(blobs / file.hash))
                return Error(key + ": blob removed before staging");
        (*saved)->pending = staged_update(*manifest, std::move(files));
        // An earlier pending update is simply replaced; blobs that only it used stay until the
        // next collection.
        save(directory_, **saved);
    }
    log::info("[ota] staged " + manifest->id + " (" + std::to_string(count) + " files, " +
              std::to_string(downloaded) + " downloaded)");
    return std::string("ready");
}

// ---------------------------------------------------------------------------
// Activation

platform::Status Ota::apply() {
    {
        auto saved = saved_.lock();
        if (!saved)
            return Error(saved.error());
        auto& state = **saved;
        // With nothing pending, the current update is put in the slot again. After a rollback
        // there is none, so this is also the step that brings back the embedded build.
        if (state.pending) {
            state.current = std::move(state.pending);
            state.pending.reset();
        }
        // Activation in a running process is not counted as a launch, so the update still has its
        // two unconfirmed launches ahead of it.
        state.boot_attempts = 0;
        set_slot(state.current);
        save(directory_, state);
    }
    // Outside the block because it takes the same lock, and after the slot has changed, so the
    // replaced bundle's blobs go only once it is no longer the one served.
    collect_garbage();
    return {};
}

platform::Status Ota::boot_ok() {
    auto saved = saved_.lock();
    if (!saved)
        return Error(saved.error());
    // Writes only when there is something to clear, so repeated confirmations from the page cost
    // no disk writes.
    if ((*saved)->boot_attempts != 0) {
        (*saved)->boot_attempts = 0;
        save(directory_, **saved);
    }
    return {};
}

// Reads the slot, not the saved state. After a rollback directive the two differ, and this still
// names the bundle on screen until the next activation. Nothing means the embedded build is
// served.
std::optional<RunningUpdate> Ota::running_update() const {
    std::shared_lock lock(running_->lock);
    if (!running_->update)
        return std::nullopt;
    return RunningUpdate{.id = running_->update->id, .number = running_->update->number};
}

// Deletes every blob that neither the current nor the pending update refers to. The lock is held
// to the end, so no update can be staged while files are being removed.
void Ota::collect_garbage() {
    auto saved = saved_.lock();
    if (!saved)
        return;
    std::set<std::string, std::less<>> wanted;
    // Hashes of embedded files are collected too; that costs nothing and keeps a blob that happens
    // to have the same content.
    for (const auto* update : {&(*saved)->current, &(*saved)->pending})
        if (*update)
            for (const auto& [key, file] : (*update)->files)
                wanted.insert(file.hash);
    std::error_code error;
    for (std::filesystem::directory_iterator it(blob_directory(), error), end; !error && it != end;
         it.increment(error)) {
        // unlink() leaves directories alone, as it should.
        if (!wanted.contains(it->path().filename().string()))
            ::unlink(it->path().c_str());
    }
}

// ---------------------------------------------------------------------------
// Commands

platform::Result<std::string> ota_check(Ota& ota) {
    // Answers before any request is made, so a disabled updater does not contact the server.
    if (!ota.enabled())
        return std::string("disabled");
    auto answer = ota.check();
    if (!answer)
        log::warning("[ota] check failed: " + answer.error());
    return answer;
}

// Needs an earlier check that answered "update"; without one the download fails with "nothing
// offered". The failure is logged here and still handed to the caller.
platform::Result<std::string> ota_download(Ota& ota, const platform::EmbeddedBundle& bundle) {
    auto answer = ota.download(bundle);
    if (!answer)
        log::warning("[ota] download failed: " + answer.error());
    return answer;
}

} // namespace whiskly::ota
