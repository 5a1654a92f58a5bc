#pragma once

#include "platform/app.hpp"
#include "platform/tray.hpp"

#include <memory>

namespace whiskly::platform::gtk {

// A status item as an application indicator: exported on the session bus
// for the panel's tray host, with its menu alongside. Without a host (or
// without a session bus) the item simply shows nowhere; every call still
// succeeds.
Result<std::shared_ptr<TrayItem>> create_tray(App& app, const TrayOptions& options);

} // namespace whiskly::platform::gtk
