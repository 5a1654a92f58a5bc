// The native entry of the shell: only the executable links this, so that the
// tests can assemble the same application on the headless platform.

#include "lib/config.hpp"
#include "lib/port.hpp"
#include "lib/startup.hpp"
#include "platform/native.hpp"

#include <cstdio>

namespace whiskly {

int run() {
    // The port comes first: the main window's address, the app server and the
    // pages' permissions all depend on it. The backend is only asked where the
    // configuration lives; the platform itself starts when the application is
    // built.
    auto backend = platform::native_backend();
    auto config = platform::app_dir(*backend, "config", app_info());
    auto port = choose_port(preferred_ports, config ? remembered_port(*config) : std::nullopt);
    if (!port) {
        std::fprintf(stderr, "whiskly: %s\n", port.error().c_str());
        return 1;
    }
    return run_on(*backend, platform::EmbeddedBundle::compiled_in(), *port);
}

} // namespace whiskly
