#pragma once

#include "platform/app.hpp"

#include <memory>

namespace whiskly::platform::gtk {

// The user's keyring through the Secret Service, with items of a schema named
// after the application's identifier and one attribute, the item name. Fails
// when no service answers on the session bus or its default collection is
// locked and cannot be unlocked.
Result<std::unique_ptr<SecretStore>> open_keyring(const AppInfo& info);

} // namespace whiskly::platform::gtk
