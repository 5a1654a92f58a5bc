#pragma once

// The language of the shell's own texts: the labels of the application menu
// and of the menu bar item's fixed entries. The web app reports its
// interface language once per page start; the shell never guesses one and
// stays English until told otherwise, and for any code it does not know.

#include "platform/app.hpp"
#include "support/poison_mutex.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace whiskly::language {

// The shell's texts in one language, in the order of their entry numbers
// (0 to 14). The standard entries' labels are absent in English, so that the
// menu facility shows its own default labels there.
struct Words {
    std::string_view close_to_bar;  // 0: application menu
    std::string_view quit;          // 1: application menu
    std::string_view edit;          // 2: title of the Edit submenu
    std::string_view window;        // 3: title of the Window submenu
    std::string_view close_window;  // 4: application menu
    std::string_view open;          // 5: menu bar item's menu
    std::string_view menu_bar_quit; // 6: menu bar item's menu
    std::optional<std::string_view> about;      // 7
    std::optional<std::string_view> undo;       // 8
    std::optional<std::string_view> redo;       // 9
    std::optional<std::string_view> cut;        // 10
    std::optional<std::string_view> copy;       // 11
    std::optional<std::string_view> paste;      // 12
    std::optional<std::string_view> select_all; // 13
    std::optional<std::string_view> minimize;   // 14
};

struct Language {
    std::string_view code; // as the web app sends it
    Words words;
};

inline constexpr std::size_t english = 0;

// Every language the shell speaks; a language's index is its position.
std::span<const Language> languages();

// The index of `code`, compared exactly: "EN", "pt-br" or "zh" are unknown,
// and every unknown code means English.
std::size_t language_index(std::string_view code);

// The current language, shared by the main thread (which changes it) and any
// thread that builds a menu.
struct AppLanguage {
    support::Guarded<std::size_t> index{english};
};

// The texts of the current language. Never fails: English when `AppLanguage`
// is not registered or its lock is poisoned.
const Words& words(const platform::App& app);

// Switches the shell's texts to the language with `code` and rebuilds the
// menus. Reporting the language the shell already uses changes nothing, so
// the page's report at every start does not recreate open menus. When a
// rebuild fails the new language stays chosen and the error is returned.
platform::Status app_language_set(platform::App& app, std::string_view code);

} // namespace whiskly::language
