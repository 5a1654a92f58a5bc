/*
 * Checks the language tables and the path from a reported code to the menus. app_language_set
 * resolves the code to an index, stores it in the AppLanguage state and installs the application
 * menu again if the index changed; words() reads the same state for the other texts. The headless
 * backend records each installed menu, which lets the tests count rebuilds and read the labels. A
 * code that is not known, a missing state and a poisoned state all read as English.
 */
#include "language/language.hpp"
#include "lib/app_menu.hpp"
#include "lib/config.hpp"
#include "platform/headless/backend.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

using namespace whiskly;

namespace {

// WithoutLanguage leaves the AppLanguage state unregistered, so the code that reads it has to
// manage without.
enum class Registered { WithLanguage, WithoutLanguage };

// The application as start-up assembles it: the language state, and the
// application menu built once the application exists.
std::unique_ptr<platform::App> build_app(platform::headless::Backend& backend,
                                         Registered registered = Registered::WithLanguage) {
    platform::Builder builder(app_info());
    if (registered == Registered::WithLanguage)
        builder.manage(std::make_shared<language::AppLanguage>());
    builder.menu(app_menu);
    auto app = builder.build(backend, test_support::tiny_bundle());
    EXPECT_TRUE(app.has_value());
    // Building the application installs the first menu. Clearing the record makes
    // menus_installed() count from zero in each test.
    backend.clear_calls();
    return std::move(*app);
}

// Compares whole entries, so calls that merely contain the word, such as those for a tray menu,
// are not counted.
long menus_installed(const platform::headless::Backend& backend) {
    return std::ranges::count(backend.calls(), std::string("set_menu"));
}

// What the installed application menu is labelled with: the Edit submenu's
// title is a different word in every language.
std::string edit_title(const platform::headless::Backend& backend) {
    // Edit is the second submenu. at() throws if it is absent, where plain indexing would read
    // past the end.
    return backend.menu() ? backend.menu()->submenus.at(1).title : "no menu";
}

// Leaves the language lock poisoned: the exception is thrown while the lock is held, so the lock
// is released by unwinding. The throw is caught inside the thread, as one that escaped would end
// the program, and the join makes sure the damage is done before the test goes on.
void poison(language::AppLanguage& language) {
    std::thread([&] {
        try {
            auto held = language.index.lock();
            throw std::runtime_error("task failed");
        } catch (const std::runtime_error&) {
        }
    }).join();
}

} // namespace

TEST(LanguageCodes, are_matched_exactly_and_anything_else_is_english) {
    // In index order.
    const char* known[] = {"en", "tr", "de", "ja", "ko", "zh-Hant", "fr", "es", "pt-BR",
                           "it", "pl", "nl", "sv", "nb", "da", "fi", "vi", "th"};
    // A code's place in this list is the index expected for it, so a new language has to be added
    // at the same position here and in the table.
    for (std::size_t index = 0; index < std::size(known); ++index)
        EXPECT_EQ(language::language_index(known[index]), index) << known[index];

    // Near misses of real codes: other case, a missing or extra region, a trailing blank. None is
    // trimmed, shortened or matched by prefix, so "de-DE" gives English and not German.
    for (const char* unknown : {"EN", "pt-br", "zh", "zh-hant", "de-DE", "de ", "", "xx"})
        EXPECT_EQ(language::language_index(unknown), language::english) << '"' << unknown << '"';
}

TEST(LanguageWords, english_keeps_the_platform_labels_and_every_other_language_has_its_own) {
    auto languages = language::languages();
    ASSERT_EQ(languages.size(), 18u);
    // Collects the optional words, those that an entry may leave unset.
    auto standard_words = [](const language::Words& w) {
        return std::array{w.about, w.undo, w.redo, w.cut, w.copy, w.paste, w.select_all, w.minimize};
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(std::string(language.code));
        for (auto word : {language.words.close_to_bar, language.words.quit, language.words.edit,
                          language.words.window, language.words.close_window, language.words.open,
                          language.words.menu_bar_quit})
            EXPECT_FALSE(word.empty());
        // English leaves all of these unset, while every other language must set each of them; one
        // forgotten translation fails here under its language code.
        for (auto word : standard_words(language.words))
            EXPECT_EQ(word.has_value(), language.code != "en");
    }
}

TEST(LanguageWords, keep_the_texts_that_differ_between_similar_entries) {
    // The two quit entries differ in some languages, and a few texts carry
    // characters that are easy to lose.
    struct Case {
        const char* code;
        std::string_view quit, menu_bar_quit, open, about;
    };
    // Turkish sets the quit entries apart only by Ç and ç, Brazilian Portuguese by an added "o",
    // and the Polish about text holds an en dash. The empty about text for English stands for an
    // unset word.
    for (auto c : {Case{"en", "Quit Whiskly", "Quit Whiskly", "Open Whiskly", ""},
                   Case{"tr", "Whiskly'den Çık", "Whiskly'den çık", "Whiskly'i aç", "Whiskly Hakkında"},
                   Case{"pt-BR", "Encerrar Whiskly", "Encerrar o Whiskly", "Abrir o Whiskly",
                        "Sobre o Whiskly"},
                   Case{"pl", "Zakończ Whiskly", "Zakończ Whiskly", "Otwórz Whiskly",
                        "Whiskly – informacje"},
                   Case{"th", "ออกจาก Whiskly", "ออกจาก Whiskly", "เปิด Whiskly", "เกี่ยวกับ Whiskly"}}) {
        SCOPED_TRACE(c.code);
        // Relies on languages() being in the order of language_index(). A misspelt code in the
        // cases would silently pick the English words.
        const auto& words = language::languages()[language::language_index(c.code)].words;
        EXPECT_EQ(words.quit, c.quit);
        EXPECT_EQ(words.menu_bar_quit, c.menu_bar_quit);
        EXPECT_EQ(words.open, c.open);
        EXPECT_EQ(words.about.value_or(""), c.about);
    }
}

TEST(AppLanguage, the_menus_are_english_until_the_page_reports_a_language) {
    platform::headless::Backend backend;
    auto app = build_app(backend);
    EXPECT_EQ(edit_title(backend), "Edit");
    EXPECT_EQ(language::words(*app).close_to_bar, "Close to Menu Bar");
}

TEST(AppLanguage, reporting_the_same_language_again_rebuilds_nothing) {
    platform::headless::Backend backend;
    auto app = build_app(backend);

    ASSERT_TRUE(language::app_language_set(*app, "de"));
    ASSERT_TRUE(language::app_language_set(*app, "de"));

    // The first report installs the German menu, and the second finds German already chosen and
    // stops there.
    EXPECT_EQ(menus_installed(backend), 1);
    EXPECT_EQ(edit_title(backend), "Bearbeiten");

    ASSERT_TRUE(language::app_language_set(*app, "en"));
    EXPECT_EQ(menus_installed(backend), 2);
}

TEST(AppLanguage, follows_each_reported_code_and_falls_back_to_english_for_unknown_ones) {
    struct Step {
        const char* code;
        const char* edit;
        long menus_so_far;
    };
    platform::headless::Backend backend;
    auto app = build_app(backend);
    // What is compared is the resolved language, not the code. "pt-br" is unknown and turns
    // Portuguese back to English, the fourth menu; "EN" is unknown too, but English is already
    // chosen, so the count stays at 4.
    for (auto step : {Step{"de", "Bearbeiten", 1}, Step{"klingon", "Edit", 2},
                      Step{"pt-BR", "Editar", 3}, Step{"pt-br", "Edit", 4}, Step{"EN", "Edit", 4},
                      Step{"zh-Hant", "編輯", 5}, Step{"zh", "Edit", 6}}) {
        SCOPED_TRACE(step.code);
        ASSERT_TRUE(language::app_language_set(*app, step.code));
        EXPECT_EQ(edit_title(backend), step.edit);
        EXPECT_EQ(menus_installed(backend), step.menus_so_far);
    }
}

TEST(AppLanguage, a_refused_menu_is_reported_and_the_new_language_stays_chosen) {
    platform::headless::Backend backend;
    auto app = build_app(backend);
    // Set only after the application is built, because the first menu has to be installed for an
    // old one to remain.
    backend.fail_menu("menu refused by the window system");

    auto changed = language::app_language_set(*app, "fr");

    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "menu refused by the window system");
    EXPECT_EQ(edit_title(backend), "Edit") << "the old menu is still installed";
    // The choice is stored before the menu is installed and is not taken back on failure, so the
    // texts and the visible menu differ from here on.
    EXPECT_EQ(language::words(*app).edit, "Édition") << "later menus use the new language";
}

TEST(AppLanguage, a_poisoned_language_refuses_changes_and_reads_as_english) {
    platform::headless::Backend backend;
    auto app = build_app(backend);
    // Moves away from English first. Otherwise reading English after the poisoning would not show
    // that it is a fallback.
    ASSERT_TRUE(language::app_language_set(*app, "ja"));
    backend.clear_calls();

    poison(app->state<language::AppLanguage>());

    auto changed = language::app_language_set(*app, "de");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(menus_installed(backend), 0);
    // Reading must not fail, so words() answers in English, although Japanese was the last
    // language stored.
    EXPECT_EQ(language::words(*app).edit, "Edit");
    EXPECT_EQ(edit_title(backend), "編集") << "the menu shown before stays";
}

TEST(AppLanguage, without_the_language_state_the_texts_and_menus_are_english) {
    platform::headless::Backend backend;
    auto app = build_app(backend, Registered::WithoutLanguage);
    EXPECT_EQ(language::words(*app).quit, "Quit Whiskly");
    // An unset about text is the mark of the English entry, whose standard labels are left to the
    // platform.
    EXPECT_FALSE(language::words(*app).about.has_value());
    EXPECT_EQ(edit_title(backend), "Edit");
}
