/*
 * Builds an application on the headless backend in English, German and Turkish and compares its
 * menu, flattened to text lines, with a written-out list. Each case looks at two menus: the one
 * the backend holds after the language was set, and the one a direct call of app_menu returns.
 * Reading the backend's menu after the switch shows that a language change reaches a menu that is
 * already installed.
 */
#include "language/language.hpp"
#include "lib/app_menu.hpp"
#include "lib/config.hpp"
#include "platform/headless/backend.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace whiskly;
using ::testing::ElementsAreArray;

namespace {

// Gives the enumerator's name, so that a wrong action shows up as readable text in a failed
// comparison.
std::string action_name(platform::StandardAction action) {
    using enum platform::StandardAction;
    // Without a default label, compilers can warn when an enumerator is added and not handled
    // here. Such a value ends up as "?", which is in none of the expected lists.
    switch (action) {
    case About: return "About";
    case Undo: return "Undo";
    case Redo: return "Redo";
    case Cut: return "Cut";
    case Copy: return "Copy";
    case Paste: return "Paste";
    case SelectAll: return "SelectAll";
    case Minimize: return "Minimize";
    }
    return "?";
}

// One line per submenu and entry: "[title]", "---", "<Standard> label" (or
// "<Standard> default" when the platform's label is kept), and
// "id: label" with the accelerator after a bar when there is one.
std::vector<std::string> describe(const platform::Menu& menu) {
    std::vector<std::string> lines;
    for (const auto& submenu : menu.submenus) {
        lines.push_back("[" + submenu.title + "]");
        for (const auto& entry : submenu.entries) {
            // An entry holds one of several alternatives, and get_if gives null for the others, so
            // the chain tries them in turn. An item with id close-window, label Close Window and
            // accelerator CmdOrCtrl+W becomes "close-window: Close Window | CmdOrCtrl+W". None of
            // the expected lists has the disabled suffix, so a disabled item fails its case.
            if (const auto* item = std::get_if<platform::MenuItem>(&entry))
                lines.push_back(item->id + ": " + item->label +
                                (item->accelerator.empty() ? "" : " | " + item->accelerator) +
                                (item->enabled ? "" : " (disabled)"));
            else if (const auto* standard = std::get_if<platform::StandardItem>(&entry))
                lines.push_back("<" + action_name(standard->action) + "> " +
                                standard->label.value_or("default"));
            else if (std::holds_alternative<platform::Separator>(entry))
                lines.push_back("---");
            else
                lines.push_back("nested submenu");
        }
    }
    return lines;
}

struct MenuCase {
    // Also serves as the case's name in the test output, so it must be unique among the cases and
    // made of characters that GoogleTest accepts in a name.
    const char* code;
    std::vector<std::string> lines;
};

class AppMenu : public ::testing::TestWithParam<MenuCase> {};

} // namespace

TEST_P(AppMenu, is_labelled_in_the_current_language) {
    platform::headless::Backend backend;
    platform::Builder builder(app_info());
    // app_menu is handed over as a function and not called here, so the menu can be made again
    // once the language is known.
    builder.manage(std::make_shared<language::AppLanguage>()).menu(app_menu);
    auto app = builder.build(backend, test_support::tiny_bundle());
    ASSERT_TRUE(app);
    // The first star unwraps the build result, the second the pointer to the application in it.
    ASSERT_TRUE(language::app_language_set(**app, GetParam().code));

    ASSERT_TRUE(backend.menu().has_value());
    // ElementsAreArray compares count and order too, so an added, missing or moved entry fails as
    // well as a wrong label.
    EXPECT_THAT(describe(*backend.menu()), ElementsAreArray(GetParam().lines));
    auto built = app_menu(**app);
    ASSERT_TRUE(built);
    EXPECT_THAT(describe(*built), ElementsAreArray(GetParam().lines));
}

// The last argument names each case after its code, so the German one ends in "/de". In the lists,
// "default" stands for a standard item without a label of its own: the English menu leaves those
// to the platform, while the German and Turkish ones spell them out.
INSTANTIATE_TEST_SUITE_P(
    Languages, AppMenu,
    ::testing::Values(
        MenuCase{"en",
                 {"[Whiskly]",
                  "<About> default",
                  "---",
                  "close-to-bar: Close to Menu Bar | CmdOrCtrl+Q",
                  "---",
                  "quit: Quit Whiskly",
                  "[Edit]",
                  "<Undo> default",
                  "<Redo> default",
                  "---",
                  "<Cut> default",
                  "<Copy> default",
                  "<Paste> default",
                  "<SelectAll> default",
                  "[Window]",
                  "<Minimize> default",
                  "close-window: Close Window | CmdOrCtrl+W"}},
        MenuCase{"de",
                 {"[Whiskly]",
                  "<About> Über Whiskly",
                  "---",
                  "close-to-bar: In der Menüleiste ablegen | CmdOrCtrl+Q",
                  "---",
                  "quit: Whiskly beenden",
                  "[Bearbeiten]",
                  "<Undo> Widerrufen",
                  "<Redo> Wiederholen",
                  "---",
                  "<Cut> Ausschneiden",
                  "<Copy> Kopieren",
                  "<Paste> Einsetzen",
                  "<SelectAll> Alles auswählen",
                  "[Fenster]",
                  "<Minimize> Im Dock ablegen",
                  "close-window: Fenster schließen | CmdOrCtrl+W"}},
        MenuCase{"tr",
                 {"[Whiskly]",
                  "<About> Whiskly Hakkında",
                  "---",
                  "close-to-bar: Menü Çubuğuna Al | CmdOrCtrl+Q",
                  "---",
                  "quit: Whiskly'den Çık",
                  "[Düzen]",
                  "<Undo> Geri Al",
                  "<Redo> Yinele",
                  "---",
                  "<Cut> Kes",
                  "<Copy> Kopyala",
                  "<Paste> Yapıştır",
                  "<SelectAll> Tümünü Seç",
                  "[Pencere]",
                  "<Minimize> Simge Durumuna Küçült",
                  "close-window: Pencereyi Kapat | CmdOrCtrl+W"}}),
    [](const auto& info) { return std::string(info.param.code); });
