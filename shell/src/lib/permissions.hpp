#pragma once

// The shell's permission model: an allow and a deny permission for each of its
// commands, the configured capability, and the capability that opens the
// commands to the pages of the app server once its port is known.

#include "platform/access_control.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::permissions {

// "allow-" or "deny-" followed by the command name with "_" written as "-".
std::string allow_name(std::string_view command);
std::string deny_name(std::string_view command);

// Two permissions per shell command.
std::vector<platform::Permission> shell_permissions();

// Local pages of the window "main" get the framework's defaults. The shell
// shows no local pages, so this grants nothing in practice.
platform::Capability configured_capability();

// Every page of the app server on `port`, in the main window and in every
// widget window, may call every shell command but those of the main window
// alone.
platform::Capability localhost_app(uint16_t port);

// The commands of the main window alone (the user's secrets, such as the
// session token, and "Open at login"), for the app server's pages there: a
// widget page has no use for them.
platform::Capability localhost_main(uint16_t port);

} // namespace whiskly::permissions
