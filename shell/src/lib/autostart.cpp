#include "lib/autostart.hpp"

#include "lib/config.hpp"
#include "platform/restart.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace whiskly::autostart {

namespace {

constexpr std::string_view prefix = "autostart: ";

std::string fail(const std::string& what, const std::error_code& error) {
    return std::string(prefix) + what + ": " + error.message();
}

// One argument of an Exec line. Plain paths stay as they are; anything else
// is quoted as the desktop entry format asks: inside double quotes, a quote,
// backquote, dollar or backslash gets a backslash, and since the whole value
// is a string whose own escapes are read first, every backslash is doubled
// once more. A percent sign would start a field code, so it is doubled too.
platform::Result<std::string> exec_argument(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            return std::unexpected(std::string(prefix) + "this executable's path has a control "
                                   "character, which a login entry cannot start: " + text);
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',';
        plain = plain && safe;
    }
    if (plain)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        else if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

platform::Result<std::filesystem::path> entry_path(platform::App& app) {
    auto config = app.backend().base_dir("config");
    if (!config)
        return std::unexpected(std::string(prefix) + config.error());
    return *config / "autostart" / (app.info().identifier + ".desktop");
}

platform::Result<std::string> entry_text(const std::filesystem::path& executable) {
    auto exec = exec_argument(executable.string());
    if (!exec)
        return std::unexpected(exec.error());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(product_name) + "\n"
           "Comment=Starts " + std::string(product_name) + " in the tray when you log in\n"
           "Exec=" + *exec + " --hidden\n"
           "Icon=whiskly\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

platform::Result<bool> autostart_get(platform::App& app) {
    auto path = entry_path(app);
    if (!path)
        return std::unexpected(path.error());
    std::ifstream file(*path);
    if (!file) {
        std::error_code error;
        if (!std::filesystem::exists(*path, error) && !error)
            return false;
        return std::unexpected(std::string(prefix) + "cannot read " + path->string());
    }
    // Only the main group counts; an action's group could carry the same keys.
    std::string line;
    bool main_group = false;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.starts_with("["))
            main_group = line == "[Desktop Entry]";
        else if (main_group && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return false;
    }
    return true;
}

platform::Status autostart_set(platform::App& app, bool enabled) {
    auto path = entry_path(app);
    if (!path)
        return std::unexpected(path.error());
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(*path, error);
        if (error)
            return std::unexpected(fail("cannot remove " + path->string(), error));
        log::info("[shell] open at login: off");
        return {};
    }
    // A login entry names the running file itself.
    auto executable = platform::own_executable();
    if (!executable)
        return std::unexpected(std::string(prefix) + executable.error());
    auto text = entry_text(*executable);
    if (!text)
        return std::unexpected(text.error());
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return std::unexpected(fail("cannot create " + path->parent_path().string(), error));
    if (auto written = support::write_file_atomically(*path, *text, 0644); !written)
        return std::unexpected(std::string(prefix) + written.error());
    log::info("[shell] open at login: on, starting " + executable->string());
    return {};
}

} // namespace whiskly::autostart
