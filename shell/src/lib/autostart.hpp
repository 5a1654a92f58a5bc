#pragma once

// "Open at login": a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, named after the application's identifier)
// that the session starts at login. It starts this very executable with
// "--hidden", so that the companion waits in the tray instead of opening a
// window the user did not ask for.

#include "platform/app.hpp"

#include <filesystem>
#include <string>

namespace whiskly::autostart {

// Where the entry of the application `app` lives.
platform::Result<std::filesystem::path> entry_path(platform::App& app);

// The entry that starts `executable` hidden at login.
platform::Result<std::string> entry_text(const std::filesystem::path& executable);

// Whether the session will start the application at login: the entry exists
// and the desktop has not switched it off (Hidden=true, or
// X-GNOME-Autostart-enabled=false from a desktop's own startup settings).
platform::Result<bool> autostart_get(platform::App& app);

// Writes the entry for the running executable (whole or not at all), or
// removes it. Removing an entry that is not there succeeds.
platform::Status autostart_set(platform::App& app, bool enabled);

} // namespace whiskly::autostart
