// The native entry of the shell: only the executable links this, so that the
// tests can assemble the same application on the headless platform.

#include "lib/config.hpp"
#include "lib/port.hpp"
#include "lib/startup.hpp"
#include "platform/native.hpp"

#include <cstdio>

namespace whiskly {

int run(std::span<const std::string_view> arguments) {
    auto launch = parse_launch(arguments);
    if (!launch) {
        std::fprintf(stderr, "whiskly: %s\n", launch.error().c_str());
        return 2;
    }
    // Quit from the menu entry: the running instance quits as from its own
    // menu, and when none runs there is nothing to do.
    if (*launch == Launch::Quit) {
        auto sent = platform::send_to_running_instance(app_info(), "quit");
        if (!sent) {
            std::fprintf(stderr, "whiskly: cannot ask a running Whiskly to quit: %s\n",
                         sent.error().c_str());
            return 1;
        }
        return 0;
    }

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
    return run_on(*backend, platform::EmbeddedBundle::compiled_in(), *port, *launch);
}

} // namespace whiskly
