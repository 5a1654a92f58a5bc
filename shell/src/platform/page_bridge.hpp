#pragma once

// The page-bridge object every page of the shell's windows gets at document
// start, in the top frame only: `window.__WHISKLY_BRIDGE__` with `invoke` and
// `listen`. Calls travel as script messages that carry the window's secret
// token; a message without it (a sub-frame posting on its own, or a page that
// never got the object) is refused before any command runs.

#include <string>
#include <string_view>

namespace whiskly::platform {

// The name of the script-message channel the bridge posts on.
inline constexpr std::string_view bridge_channel = "whiskly";

// A fresh unguessable token for one window.
std::string new_bridge_token();

// The script that installs the bridge object, bound to `token`.
std::string page_bridge_script(const std::string& token);

} // namespace whiskly::platform
