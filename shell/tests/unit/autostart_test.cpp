#include "lib/autostart.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "platform/headless/backend.hpp"

#include "support/shell_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace whiskly;
using namespace whiskly::platform;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

constexpr uint16_t port = 47631;
const std::string app_page = "http://localhost:47631/";

// The shell's commands and permissions with a main and a widget window, on a
// headless platform whose directories live under `root`.
struct Shell {
    headless::Backend backend;
    std::unique_ptr<App> app;

    explicit Shell(const std::filesystem::path& root) : backend(root) {
        Builder builder(app_info());
        test_support::add_shell_commands(builder);
        app = std::move(*builder.build(backend, test_support::tiny_bundle()));
        test_support::allow_app_and_main(*app, port);
        test_support::open_windows(*app, {"main", "widget-cat"}, app_page);
    }

    std::string call(const std::string& command, json args = json::object(),
                      const std::string& window = "main") {
        return test_support::outcome(backend.invoke(window, app_page, command, std::move(args)));
    }
};

using test_support::read_text;

std::filesystem::path entry_of(const std::filesystem::path& root) {
    return root / "config" / "autostart" / "com.lantor.whiskly.desktop.desktop";
}

} // namespace

TEST(Autostart, switching_on_writes_an_entry_that_starts_this_executable_hidden) {
    test_support::TempDir home;
    Shell shell(home.path());
    EXPECT_EQ(shell.call("autostart_get"), "ok false") << "nothing there yet";

    EXPECT_EQ(shell.call("autostart_set", {{"enabled", true}}), "ok null");
    EXPECT_EQ(shell.call("autostart_get"), "ok true");

    const auto entry = entry_of(home.path());
    const std::string text = read_text(entry);
    const auto executable = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_THAT(text, HasSubstr("\nExec=" + executable + " --hidden\n"));
    EXPECT_THAT(text, HasSubstr("\nName=Whiskly\n"));
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the session reads it; nothing secret in it";

    // The desktop's own validator accepts it (the same tool `make test` checks the menu entry with).
    const std::string validate = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::FILE* pipe = ::popen(validate.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        said += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << said;
    EXPECT_EQ(said, "");

    // Writing again replaces the file whole and leaves no temporary file beside it.
    EXPECT_EQ(shell.call("autostart_set", {{"enabled", true}}), "ok null");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(Autostart, switching_off_removes_the_entry_and_is_fine_when_there_is_none) {
    test_support::TempDir home;
    Shell shell(home.path());
    ASSERT_EQ(shell.call("autostart_set", {{"enabled", true}}), "ok null");
    EXPECT_EQ(shell.call("autostart_set", {{"enabled", false}}), "ok null");
    EXPECT_FALSE(std::filesystem::exists(entry_of(home.path())));
    EXPECT_EQ(shell.call("autostart_get"), "ok false");
    EXPECT_EQ(shell.call("autostart_set", {{"enabled", false}}), "ok null");
}

TEST(Autostart, an_entry_the_desktop_switched_off_reads_as_off) {
    test_support::TempDir home;
    Shell shell(home.path());
    const auto entry = entry_of(home.path());
    struct Case {
        std::string text;
        bool on;
    };
    for (const auto& [text, on] : std::vector<Case>{
             {"[Desktop Entry]\nType=Application\nExec=whiskly --hidden\n", true},
             {"[Desktop Entry]\nExec=whiskly --hidden\nHidden=true\n", false},
             {"[Desktop Entry]\r\nExec=whiskly --hidden\r\nX-GNOME-Autostart-enabled=false\r\n", false},
             {"[Desktop Entry]\nExec=whiskly\n\n[Desktop Action x]\nHidden=true\n", true},
         }) {
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry, std::ios::binary) << text;
        EXPECT_EQ(shell.call("autostart_get"), on ? "ok true" : "ok false") << text;
    }
}

TEST(Autostart, only_the_main_windows_page_may_ask_and_a_bad_call_says_why) {
    test_support::TempDir home;
    Shell shell(home.path());
    for (std::string command : {"autostart_get", "autostart_set"})
        EXPECT_EQ(shell.call(command, {{"enabled", true}}, "widget-cat"),
                  "error Command " + command + " not allowed by ACL");
    EXPECT_EQ(shell.call("autostart_set"), "error command autostart_set missing required key enabled");
    EXPECT_THAT(shell.call("autostart_set", {{"enabled", "yes"}}),
                HasSubstr("error invalid args `enabled` for command `autostart_set`: "));
    EXPECT_FALSE(std::filesystem::exists(entry_of(home.path())));
}

TEST(Autostart, a_folder_that_cannot_be_made_fails_with_the_reason_and_leaves_nothing) {
    test_support::TempDir home;
    Shell shell(home.path());
    // A file where the autostart folder belongs: no one, not even root, can make the folder.
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "autostart") << "in the way";
    EXPECT_THAT(shell.call("autostart_set", {{"enabled", true}}),
                HasSubstr("error autostart: cannot create "));
    EXPECT_EQ(read_text(home.path() / "config" / "autostart"), "in the way");
}

TEST(Autostart, an_executable_path_is_quoted_as_a_desktop_entry_needs) {
    struct Case {
        std::string path;
        std::string exec;
    };
    for (const auto& [path, exec] : std::vector<Case>{
             {"/usr/bin/whiskly", "/usr/bin/whiskly"},
             {"/opt/Whiskly-1.0/whiskly+x,y", "/opt/Whiskly-1.0/whiskly+x,y"},
             {"/home/a b/whiskly", "\"/home/a b/whiskly\""},
             {"/home/\"q\"/whiskly", "\"/home/\\\\\"q\\\\\"/whiskly\""},
             {"/home/$x`y`/whiskly", "\"/home/\\\\$x\\\\`y\\\\`/whiskly\""},
             {"/home/back\\slash/whiskly", "\"/home/back\\\\\\\\slash/whiskly\""},
             {"/home/100%/whiskly", "\"/home/100%%/whiskly\""},
         }) {
        auto text = autostart::entry_text(path);
        ASSERT_TRUE(text) << path;
        EXPECT_THAT(*text, HasSubstr("\nExec=" + exec + " --hidden\n")) << path;
    }
    auto newline = autostart::entry_text("/home/a\nb/whiskly");
    ASSERT_FALSE(newline);
    EXPECT_THAT(newline.error(), HasSubstr("autostart: "));
}
