/*
 * Defines which shell commands a page may call, by window and origin. The two localhost
 * capabilities split the command list: one covers the main and widget windows without the reserved
 * commands, the other adds those for the main window, which therefore needs both.
 */
#include "lib/permissions.hpp"

#include "lib/commands.hpp"

#include <algorithm>

namespace whiskly::permissions {

namespace {
std::string dashed(std::string_view command) {
    std::string name(command);
    std::ranges::replace(name, '_', '-');
    return name;
}
} // namespace

// Permissions and capabilities both get their identifiers here, which keeps them matching:
// "ota_check" becomes "allow-ota-check".
std::string allow_name(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_name(std::string_view command) { return "deny-" + dashed(command); }

std::vector<platform::Permission> shell_permissions() {
    std::vector<platform::Permission> permissions;
    for (auto command : commands::all_names()) {
        permissions.push_back({.identifier = allow_name(command), .allow = {std::string(command)}});
        permissions.push_back({.identifier = deny_name(command), .deny = {std::string(command)}});
    }
    return permissions;
}

platform::Capability configured_capability() {
    return {.identifier = "default",
            .local = true,
            .windows = {"main"},
            .permissions = {"core:default"}};
}

platform::Capability localhost_app(uint16_t port) {
    platform::Capability capability{
        .identifier = "localhost-app",
        .remote_urls = {"http://localhost:" + std::to_string(port) + "/*"},
        .windows = {"main", "widget-*"},
        .permissions = {"core:default", "core:window:allow-start-dragging"}};
    // "ota_check" is granted here, while "secure_item_set" is found in the reserved list and
    // skipped. Comparing iterators from separate calls is valid because both spans view the same
    // static array.
    for (auto command : commands::all_names())
        if (std::ranges::find(commands::main_window_only_names(), command) ==
            commands::main_window_only_names().end())
            capability.permissions.push_back(allow_name(command));
    return capability;
}

platform::Capability localhost_main(uint16_t port) {
    platform::Capability capability{
        .identifier = "localhost-main",
        .remote_urls = {"http://localhost:" + std::to_string(port) + "/*"},
        .windows = {"main"}};
    for (auto command : commands::main_window_only_names())
        capability.permissions.push_back(allow_name(command));
    return capability;
}

} // namespace whiskly::permissions
