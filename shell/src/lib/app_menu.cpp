/*
 * Assembles the application menu as plain data from the current language's texts; installing it is
 * left to the caller. Labels are copied into strings, so the finished menu holds no views into the
 * language table.
 */
#include "lib/app_menu.hpp"

#include "language/language.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace whiskly {

namespace {

using platform::StandardAction;

// A standard entry without a word of its own keeps the platform's label.
platform::StandardItem standard(StandardAction action, std::optional<std::string_view> label) {
    // In English `about` is absent, so About carries no label; in German it carries "Über
    // Whiskly".
    if (!label)
        return {action, std::nullopt};
    return {action, std::string(*label)};
}

platform::MenuItem item(std::string_view id, std::string_view label,
                        std::string_view accelerator = {}) {
    // An entry given no shortcut, such as "quit", gets an empty accelerator string.
    return {.id = std::string(id),
            .label = std::string(label),
            .accelerator = std::string(accelerator),
            .enabled = true};
}

} // namespace

platform::Result<platform::Menu> app_menu(platform::App& app) {
    // Fetched once, so all three submenus share one language even if another thread switches it
    // meanwhile.
    const auto& words = language::words(app);

    // The title is the product name from the application's info, so it is the same in every
    // language.
    platform::Submenu product{app.info().product_name,
                              {standard(StandardAction::About, words.about),
                               platform::Separator{},
                               item("close-to-bar", words.close_to_bar, "CmdOrCtrl+Q"),
                               platform::Separator{},
                               item("quit", words.quit)}};

    platform::Submenu edit{std::string(words.edit),
                           {standard(StandardAction::Undo, words.undo),
                            standard(StandardAction::Redo, words.redo),
                            platform::Separator{},
                            standard(StandardAction::Cut, words.cut),
                            standard(StandardAction::Copy, words.copy),
                            standard(StandardAction::Paste, words.paste),
                            standard(StandardAction::SelectAll, words.select_all)}};

    platform::Submenu window{std::string(words.window),
                             {standard(StandardAction::Minimize, words.minimize),
                              item("close-window", words.close_window, "CmdOrCtrl+W")}};

    return platform::Menu{{std::move(product), std::move(edit), std::move(window)}};
}

} // namespace whiskly
