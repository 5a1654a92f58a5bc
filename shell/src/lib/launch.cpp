/*
 * Maps the command line to a launch mode, accepting at most one option, or to an error quoting the
 * input.
 */
#include "lib/launch.hpp"

namespace whiskly {

std::expected<Launch, std::string> parse_launch(std::span<const std::string_view> arguments) {
    if (arguments.empty())
        return Launch::Shown;
    if (arguments.size() == 1 && arguments[0] == "--hidden")
        return Launch::Hidden;
    if (arguments.size() == 1 && arguments[0] == "--quit")
        return Launch::Quit;
    std::string given;
    // A space is added only once there is text, so both options together are quoted as "--hidden
    // --quit".
    for (auto argument : arguments)
        given += (given.empty() ? "" : " ") + std::string(argument);
    return std::unexpected("unknown arguments \"" + given +
                           "\": whiskly takes none, or --hidden to start in the tray, or --quit "
                           "to end the running Whiskly");
}

} // namespace whiskly
