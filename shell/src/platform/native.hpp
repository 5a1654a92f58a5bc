#pragma once

#include "platform/app.hpp"

#include <memory>

namespace whiskly::platform {

// The platform this executable was built for (GTK on Linux). Defined by the
// backend linked into the executable.
std::unique_ptr<Backend> native_backend();

// Hands the menu identifier `id` to the instance of the application `info`
// names that already runs in this session, as if the user had chosen that
// entry there. False when none runs (nothing is started then).
Result<bool> send_to_running_instance(const AppInfo& info, const std::string& id);

} // namespace whiskly::platform
