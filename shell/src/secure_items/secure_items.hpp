#pragma once

// The web app's secure items (what a phone keeps in its keychain) held for the
// main page in the user's secret store instead of the web view's storage,
// which keeps them in the clear. Only the known items are kept, so a page
// cannot turn the store into general storage.

#include "platform/app.hpp"

#include <array>
#include <string>
#include <string_view>

namespace whiskly::secure_items {

// The session token, and the device id of that session.
inline constexpr std::array<std::string_view, 2> known_items = {"whiskly.session", "whiskly.device"};

// Every stored known item, as an object of name to text (absent ones left out).
platform::Result<nlohmann::json> load(platform::App& app);
platform::Status set(platform::App& app, const std::string& name, const std::string& value);
platform::Status remove(platform::App& app, const std::string& name);

} // namespace whiskly::secure_items
