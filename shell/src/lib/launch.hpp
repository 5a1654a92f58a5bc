#pragma once

// What a launch of the executable asks for. A desktop starts the shell with
// no arguments from its menu entry, with "--hidden" from the login entry that
// "Open at login" writes (the user asked for the companion, not a window),
// and with "--quit" from the menu entry's Quit action.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace whiskly {

enum class Launch {
    // Open the main window (or bring the running instance's forward).
    Shown,
    // Start in the tray with the main window hidden; a running instance is
    // brought forward as by any other launch.
    Hidden,
    // Ask a running instance to quit; start nothing.
    Quit,
};

// Reads the arguments after the program's name. Anything else than one of the
// two options is refused with a message that names what is accepted.
std::expected<Launch, std::string> parse_launch(std::span<const std::string_view> arguments);

} // namespace whiskly
