/*
 * Carries an update through three commands that share one `NativeUpdate`. The check stores the
 * release it finds in `found`, the download reads that and leaves the verified bytes in `package`,
 * and the install needs both before it replaces the executable and restarts. Called out of order,
 * a command answers with an error instead of fetching what is missing. Each command builds its own
 * `Updater` from the unchanging environment, so nothing but those two guarded values passes
 * between them.
 */
#include "native_update/native_update.hpp"

#include "platform/app.hpp"
#include "platform/restart.hpp"
#include "support/log.hpp"

namespace whiskly::native_update {

namespace {

// A copy of the release the last check found, so that no lock stays held
// while it is downloaded or installed.
platform::Result<Release> found_release(NativeUpdate& state) {
    auto found = state.found.lock();
    if (!found)
        return std::unexpected(found.error());
    // One star reaches the lock's guard, two the optional inside it, three the release itself.
    if (!**found)
        return std::unexpected("no update found");
    return ***found;
}

} // namespace

// "1.4.0+57" and "1.4.0++57" both give 57, while "1.4.0", "1.4.0+" and "1.4.0+57.1" give nothing.
// Leading zeros are accepted and do not change the number.
std::optional<uint64_t> build_number_of(std::string_view version) {
    const size_t plus = version.find('+');
    if (plus == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = version.substr(plus + 1);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Checks that `number * 10 + digit` still fits before computing it. With
        // 1844674407370955161 read so far, a 5 is accepted and gives exactly UINT64_MAX, while a 6
        // is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// An equal build is not newer, and a version without a build number never is. For a running build
// 57, "2.0.0+57" is refused and "1.0.0+58" accepted.
bool is_newer(const Release& candidate, uint64_t build_number) {
    const auto number = build_number_of(candidate.version);
    return number && *number > build_number;
}

NativeUpdate::NativeUpdate(Environment environment) : environment_(std::move(environment)) {}

std::shared_ptr<NativeUpdate> NativeUpdate::for_this_process(std::string running_version) {
    // If the executable's path cannot be determined it stays empty, and `Updater::install` then
    // refuses to write.
    return std::make_shared<NativeUpdate>(Environment{.settings = compiled_settings(),
                                                      .running_version = std::move(running_version),
                                                      // Read at start-up, before any install
                                                      // renames a new file over it.
                                                      .executable = platform::own_executable().value_or(
                                                          std::filesystem::path())});
}

platform::Result<Updater> NativeUpdate::updater() const {
    // A negative number converted straight to unsigned would become huge, and practically no
    // release would count as newer.
    const uint64_t build = uint64_t(std::max(0, environment_.settings.build_number));
    return Updater::build({
        .endpoint = environment_.settings.endpoint,
        .public_key = environment_.settings.public_key,
        .running_version = environment_.running_version,
        .newer_than = [build](std::string_view, const Release& candidate) {
            // The running version's text is ignored. `build` is captured by value because the
            // returned updater outlives this call.
            return is_newer(candidate, build);
        },
        .time_limit = time_limit,
        .executable = environment_.executable,
    });
}

platform::Result<nlohmann::json> native_update_check(NativeUpdate& state) {
    auto updater = state.updater();
    if (!updater)
        return std::unexpected(updater.error());
    auto release = updater->check();
    if (!release) {
        log::warning("[native-update] check failed: " + release.error());
        return std::unexpected(release.error());
    }
    // Locked only after the request has finished, so a slow server does not block other users of
    // `found`.
    auto found = state.found.lock();
    if (!found)
        return std::unexpected(found.error());
    std::optional<Release>& stored = **found;
    // Nothing newer also forgets an earlier find, so a later download answers "no update found".
    // The null JSON returned tells the page the same.
    if (!*release) {
        stored.reset();
        return nlohmann::json();
    }
    // Taken before the next line moves the release away.
    const auto number = build_number_of((*release)->version);
    stored = std::move(**release);
    return number ? nlohmann::json(*number) : nlohmann::json();
}

platform::Status native_update_download(platform::App& app, NativeUpdate& state) {
    const auto release = found_release(state);
    if (!release)
        return std::unexpected(release.error());
    auto updater = state.updater();
    if (!updater)
        return std::unexpected(updater.error());

    const auto& now = state.environment().now;
    // Grows with every chunk, reported or not, so each event carries the full count up to then.
    uint64_t received = 0;
    // Set back by one interval, so that the first chunk is reported at once.
    auto last_report = now() - progress_interval;
    auto bytes = updater->download(*release, [&](size_t length, std::optional<uint64_t> total) {
        received += length;
        const auto moment = now();
        // Chunks arriving at 0, 100 and 260 ms produce events at 0 and 260. The last chunks may go
        // unreported, so the end of the download shows in the command's answer, not in the
        // progress.
        if (moment - last_report < progress_interval)
            return;
        last_report = moment;
        app.emit("native-update-progress",
                 {{"received", received}, {"total", total ? nlohmann::json(*total) : nlohmann::json()}});
    });
    if (!bytes) {
        log::warning("[native-update] download failed: " + bytes.error());
        return std::unexpected(bytes.error());
    }
    // Read before the bytes are moved into the shared state.
    const size_t size = bytes->size();
    // Taken after the transfer; a failed download returns earlier and leaves a previously stored
    // package in place.
    auto package = state.package.lock();
    if (!package)
        return std::unexpected(package.error());
    **package = std::move(*bytes);
    log::info("[native-update] downloaded " + release->version + " (" + std::to_string(size) +
              " bytes), signature verified");
    return {};
}

platform::Status native_update_install(platform::App& app, NativeUpdate& state) {
    const auto release = found_release(state);
    if (!release)
        return std::unexpected(release.error());
    // Held for the whole installation: a download finishing meanwhile waits
    // before it replaces the bytes being installed.
    auto package = state.package.lock();
    if (!package)
        return std::unexpected(package.error());
    // A reference into the guarded value, not a copy, valid only while `package` holds the lock.
    const std::optional<std::string>& bytes = **package;
    if (!bytes)
        return std::unexpected("update not downloaded");
    auto updater = state.updater();
    if (!updater)
        return std::unexpected(updater.error());
    if (auto installed = updater->install(*release, *bytes); !installed) {
        log::warning("[native-update] install failed: " + installed.error());
        return std::unexpected(installed.error());
    }
    log::info("[native-update] installed " + release->version + ", restarting");
    // Returns only when the new executable could not be started; the file is
    // in place by then, so the next launch runs it.
    auto restarted = app.restart(updater->executable());
    if (!restarted) {
        log::warning("[native-update] restart failed: " + restarted.error());
        return std::unexpected(restarted.error());
    }
    return {};
}

platform::Status open_external(platform::App& app, std::string_view url) {
    // The comparison is exact, so a scheme in capitals is refused as well.
    if (!url.starts_with("https://"))
        return std::unexpected("only https links");
    return app.open_uri(std::string(url));
}

} // namespace whiskly::native_update
