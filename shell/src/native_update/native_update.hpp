#pragma once

// Native self-update: which release counts as newer (build numbers, not
// version numbers), the state kept between the check, the download and the
// install, the progress events, and the answers to the web app. The updater
// component (updater.hpp) does the fetching, checking and replacing.
//
// Locks: the found release and the downloaded package each have their own
// and are never held together, except that an install holds the package's
// for the whole installation; neither is held during a transfer.

#include "lib/config.hpp"
#include "native_update/updater.hpp"
#include "support/poison_mutex.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::platform { class App; }

namespace whiskly::native_update {

// Where releases come from and the key they are signed with, and the build
// number this executable is. Fixed at build time for each executable (see
// `whiskly_ota_settings` in the build).
struct Settings {
    // The release description's address; empty turns native updates off.
    std::string endpoint;
    // The minisign public key: the base64 of its .pub file's two lines.
    std::string public_key;
    int build_number = desktop_build_number;
};

const Settings& compiled_settings();

// The progress events are sent at most this often, the first chunk at once.
inline constexpr std::chrono::milliseconds progress_interval{250};
inline constexpr std::chrono::seconds time_limit{15};

// The build number in a version's build metadata: the text after the first
// "+" (one more leading "+" is accepted), digits only, fitting 64 bits.
std::optional<uint64_t> build_number_of(std::string_view version);

// The newer-than rule: the candidate's build number exists and is greater
// than `build_number`. Version numbers are not compared.
bool is_newer(const Release& candidate, uint64_t build_number);

class NativeUpdate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Environment {
        Settings settings;
        std::string running_version;
        // The file an install replaces and a restart runs.
        std::filesystem::path executable;
        Clock now = [] { return std::chrono::steady_clock::now(); };
    };

    explicit NativeUpdate(Environment environment);
    // For this process: its compiled settings, version and executable.
    static std::shared_ptr<NativeUpdate> for_this_process(std::string running_version);

    platform::Result<Updater> updater() const;
    const Environment& environment() const { return environment_; }

    support::Guarded<std::optional<Release>> found;
    support::Guarded<std::optional<std::string>> package;

private:
    Environment environment_;
};

// The commands. Check and download run on the worker pool; install and
// open_external on the loop.
platform::Result<nlohmann::json> native_update_check(NativeUpdate& state);
platform::Status native_update_download(platform::App& app, NativeUpdate& state);
// Answers only on failure: on success the application is restarting.
platform::Status native_update_install(platform::App& app, NativeUpdate& state);
platform::Status open_external(platform::App& app, std::string_view url);

} // namespace whiskly::native_update
