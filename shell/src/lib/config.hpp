#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <string_view>

namespace whiskly {

// The application's identity, fixed at build time.
inline constexpr std::string_view bundle_identifier = "com.lantor.whiskly.desktop";
inline constexpr std::string_view product_name = "Whiskly";
inline constexpr std::string_view app_version = WHISKLY_VERSION;

// Handed to every page of the main window; the web app and the native
// updater compare against it.
inline constexpr int desktop_build_number = 4;

// The build number this executable is: `desktop_build_number`, unless its
// build settings make it another (a test fixture standing in for a later
// build).
int build_number();

platform::AppInfo app_info();

} // namespace whiskly
