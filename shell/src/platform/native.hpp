#pragma once

#include "platform/app.hpp"

#include <memory>

namespace whiskly::platform {

// The platform this executable was built for (GTK on Linux). Defined by the
// backend linked into the executable.
std::unique_ptr<Backend> native_backend();

} // namespace whiskly::platform
