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

platform::AppInfo app_info();

} // namespace whiskly
