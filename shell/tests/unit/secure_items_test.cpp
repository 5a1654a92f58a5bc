/*
 * Checks how two named secrets are set, loaded and removed, from a page's command down to the
 * keyring or, without one, a private JSON file. Shell builds the application on a headless
 * backend, and its call method invokes a command as a page in the main window would; outcome turns
 * the result into one line of text to compare. The FileSecretStore tests leave the application out
 * and work on the file directly. Several tests also check that values stay out of the call record,
 * the log and error messages.
 */
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "platform/headless/backend.hpp"
#include "platform/secret_store.hpp"
#include "support/log.hpp"

#include "support/shell_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace whiskly;
using namespace whiskly::platform;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The permissions are granted for this port and app_page names it again, so the two must change
// together.
constexpr uint16_t port = 47631;
const std::string app_page = "http://localhost:47631/";

// The shell's application with its permissions and the main window, on a
// headless platform whose directories live under `root`.
struct Shell {
    // Declared before the app, so that it is destroyed after it.
    headless::Backend backend;
    std::unique_ptr<App> app;

    // A text in `no_keyring` takes the keyring away and is the reason the backend gives for it.
    explicit Shell(const std::filesystem::path& root, std::optional<std::string> no_keyring = {})
        : backend(root) {
        // This comes before the build, so the application never meets a backend that still has a
        // keyring.
        if (no_keyring)
            backend.set_no_secret_service(*no_keyring);
        Builder builder(app_info());
        test_support::add_shell_commands(builder);
        app = std::move(*builder.build(backend, test_support::tiny_bundle()));
        // The permissions are in place before the window opens on the page that needs them.
        test_support::allow_app_and_main(*app, port);
        test_support::open_windows(*app, {"main"}, app_page);
    }

    // The address is a parameter so that a test can call as a page from elsewhere; by default the
    // call comes from the application's own page.
    Result<json> call(const std::string& command, json args = json::object(),
                      const std::string& url = app_page) {
        return backend.invoke("main", url, command, std::move(args));
    }
};

using test_support::outcome;

using test_support::read_text;

void write_text(const std::filesystem::path& file, const std::string& text) {
    // An ofstream creates the file but not its folders.
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes the bytes just as given. The temporary stream is closed at the end of the
    // statement, so the file is complete on return.
    std::ofstream(file, std::ios::binary) << text;
}

mode_t mode_of(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so a plain private file compares equal to 0600.
    return info.st_mode & 07777;
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory entries come in no particular order; sorting makes the list comparable.
    std::ranges::sort(names);
    return names;
}

// Collects log lines for one test.
struct LogCapture {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    LogCapture() {
        // The sink holds its own share of the list, so it does not depend on this object's address
        // or lifetime.
        log::set_sink([lines = lines](log::Level, std::string_view line) { lines->emplace_back(line); });
    }
    // Later log lines, from this test or the next, no longer go to this list.
    ~LogCapture() { log::set_sink({}); }
};

} // namespace

TEST(SecureItems, the_commands_take_the_known_items_and_refuse_any_other_name) {
    struct Case {
        const char* command;
        json args;
        const char* expected;
    };
    // A null `expected` below means the name is refused, and the message is then put together from
    // the name. For whiskly.theme it reads: error unknown secure item "whiskly.theme": only
    // whiskly.session and whiskly.device are kept. Another letter case, an added prefix or an
    // empty name are refused alike.
    const std::string unknown_tail = "\": only whiskly.session and whiskly.device are kept";
    for (const auto& c : {
             Case{"secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-1"}}, "ok null"},
             Case{"secure_item_set", {{"name", "whiskly.device"}, {"value", "dev-1"}}, "ok null"},
             Case{"secure_item_remove", {{"name", "whiskly.device"}}, "ok null"},
             Case{"secure_item_set", {{"name", "whiskly.theme"}, {"value", "x"}}, nullptr},
             Case{"secure_item_set", {{"name", ""}, {"value", "x"}}, nullptr},
             Case{"secure_item_set", {{"name", "WHISKLY.SESSION"}, {"value", "x"}}, nullptr},
             Case{"secure_item_remove", {{"name", "secure:whiskly.session"}}, nullptr},
             Case{"secure_item_set", {{"name", "whiskly.session"}},
                  "error command secure_item_set missing required key value"},
             Case{"secure_item_set", {{"value", "x"}},
                  "error command secure_item_set missing required key name"},
             Case{"secure_item_set", {{"name", "whiskly.session"}, {"value", 7}},
                  "error invalid args `value` for command `secure_item_set`: type must be "
                  "string, but is number"},
             Case{"secure_item_remove", json::object(),
                  "error command secure_item_remove missing required key name"},
         }) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        // Each case gets an empty store, so removing whiskly.device succeeds here although it was
        // never set.
        test_support::TempDir root;
        Shell shell(root.path());
        auto expected = c.expected ? std::string(c.expected)
                                   : "error unknown secure item \"" +
                                         c.args["name"].get<std::string>() + unknown_tail;
        EXPECT_EQ(outcome(shell.call(c.command, c.args)), expected);
        if (!c.expected) {
            // A refused name must leave nothing behind in the keyring.
            EXPECT_TRUE(shell.backend.secrets().empty());
        }
    }
}

TEST(SecureItems, what_is_set_is_loaded_back_until_removed_and_only_names_reach_the_record) {
    test_support::TempDir root;
    Shell shell(root.path());
    // An empty store loads as an empty object, not as an error or as null entries.
    EXPECT_EQ(outcome(shell.call("secure_items_load")), "ok {}");

    ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-1"}}));
    ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.device"}, {"value", "dev-1"}}));
    // Setting a name again replaces its value, so the load below gives tok-2 and no trace of
    // tok-1.
    ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-2"}}));
    // The JSON object sorts its keys, so the device comes before the session whatever the order of
    // the calls.
    EXPECT_EQ(outcome(shell.call("secure_items_load")),
              R"(ok {"whiskly.device":"dev-1","whiskly.session":"tok-2"})");
    EXPECT_EQ(shell.backend.secrets(),
              (std::map<std::string, std::string>{{"whiskly.device", "dev-1"},
                                                  {"whiskly.session", "tok-2"}}));

    ASSERT_TRUE(shell.call("secure_item_remove", {{"name", "whiskly.session"}}));
    EXPECT_EQ(outcome(shell.call("secure_items_load")), R"(ok {"whiskly.device":"dev-1"})");
    // Removing what is gone is no failure: a sign-out may clear twice.
    EXPECT_EQ(outcome(shell.call("secure_item_remove", {{"name", "whiskly.session"}})), "ok null");

    auto calls = shell.backend.calls();
    // The store is opened once and then shared by all the commands above.
    EXPECT_EQ(std::ranges::count(calls, "open_secret_store"), 1);
    // The record keeps the operation and the name, which is enough to follow what happened without
    // the value.
    EXPECT_THAT(calls, Contains("secret_set whiskly.session"));
    for (const auto& line : calls)
        EXPECT_THAT(line, Not(HasSubstr("tok-"))) << "a value reached the record";
    // Nothing of it lands in the application's files.
    EXPECT_FALSE(std::filesystem::exists(*shell.app->config_dir() / "secure-items.json"));
}

TEST(SecureItems, a_failing_store_is_reported_to_the_page_without_the_value) {
    test_support::TempDir root;
    Shell shell(root.path());
    // The failure is switched on after startup, so it strikes the operations themselves. Each puts
    // its own verb before the store's reason.
    shell.backend.fail_secrets("the keyring is locked");
    EXPECT_EQ(outcome(shell.call("secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-1"}})),
              "error secure item whiskly.session could not be stored: the keyring is locked");
    // Nothing was stored, yet the load fails instead of giving an empty object: a page can tell a
    // locked keyring from an empty one.
    EXPECT_EQ(outcome(shell.call("secure_items_load")),
              "error secure item whiskly.session could not be read: the keyring is locked");
    EXPECT_EQ(outcome(shell.call("secure_item_remove", {{"name", "whiskly.device"}})),
              "error secure item whiskly.device could not be removed: the keyring is locked");
}

TEST(SecureItems, pages_outside_the_app_server_never_reach_them) {
    test_support::TempDir root;
    Shell shell(root.path());
    for (const char* command : {"secure_items_load", "secure_item_set", "secure_item_remove"}) {
        // All three commands get the same arguments, needed or not, because the refusal comes from
        // the permissions and not from the arguments.
        EXPECT_EQ(outcome(shell.call(command, {{"name", "whiskly.session"}, {"value", "x"}},
                                     "https://example.com/")),
                  "error Command " + std::string(command) + " not allowed by ACL");
    }
    // The calls are turned away before the store is touched. This also shows that starting the
    // application does not open it.
    EXPECT_THAT(shell.backend.calls(), Not(Contains("open_secret_store")));
}

TEST(SecureItems, without_a_keyring_they_live_in_a_private_file_that_survives_a_restart) {
    test_support::TempDir root;
    // Set up before either application, so the list holds the lines of both runs in order.
    LogCapture log;
    // The same text must come back at the end of the log line that says where the items are kept.
    const std::string no_service = "no Secret Service answers: not provided by any .service files";
    std::filesystem::path file;
    {
        // The inner scope destroys the first application before the second starts, so what the
        // second loads can only come from the file.
        Shell shell(root.path(), no_service);
        file = *shell.app->config_dir() / "secure-items.json";
        ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-1"}}));
        ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.device"}, {"value", "dev-1"}}));
        // The file is private and so is its folder, which would otherwise let others list or reach
        // what is in it.
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    }
    Shell restarted(root.path(), no_service);
    EXPECT_EQ(outcome(restarted.call("secure_items_load")),
              R"(ok {"whiskly.device":"dev-1","whiskly.session":"tok-1"})");

    // One line per process says where they are kept and why; none carries a value.
    EXPECT_THAT(*log.lines,
                ElementsAre("[secure-items] kept in " + file.string() +
                                " (readable by this user only): " + no_service,
                            "[secure-items] kept in " + file.string() +
                                " (readable by this user only): " + no_service));
}

TEST(SecureItems, with_a_keyring_the_log_says_so_once) {
    test_support::TempDir root;
    LogCapture log;
    Shell shell(root.path());
    ASSERT_TRUE(shell.call("secure_items_load"));
    ASSERT_TRUE(shell.call("secure_item_set", {{"name", "whiskly.session"}, {"value", "tok-1"}}));
    // Two commands ran, but the line belongs to the opening of the store and so appears once.
    EXPECT_THAT(*log.lines, ElementsAre("[secure-items] kept in the system's secret store"));
}

TEST(FileSecretStore, replaces_the_file_whole_with_one_readable_by_the_user_only) {
    test_support::TempDir root;
    auto file = root.path() / "config" / "secure-items.json";
    // The config folder does not exist yet; the first set has to create it.
    FileSecretStore store(file);
    ASSERT_TRUE(store.set("whiskly.session", "tok-1"));
    // A link to the first version keeps it: the change went to a new file
    // renamed into place, never into the file a reader may have open.
    std::filesystem::create_hard_link(file, root.path() / "before.json");

    // A mask of 0 removes no permission bits, so the 0600 found below must be asked for by the
    // store and cannot be owed to the user's mask.
    auto old_mask = ::umask(0);
    // The result is checked only after the old mask is back: a failing assertion returns from the
    // test at once and would leave the whole process with mask 0.
    auto set = store.set("whiskly.device", "dev-1");
    ::umask(old_mask);
    ASSERT_TRUE(set);

    // Both names pointed to the same file after the link was made. Writing in place would have
    // shown the device here as well.
    EXPECT_EQ(read_text(root.path() / "before.json"), R"({"whiskly.session":"tok-1"})");
    EXPECT_EQ(read_text(file), R"({"whiskly.device":"dev-1","whiskly.session":"tok-1"})");
    EXPECT_EQ(mode_of(file), 0600u);
    // The new file was written under another name first; none may be left over once it has been
    // renamed.
    EXPECT_EQ(files_in(file.parent_path()), std::vector<std::string>{"secure-items.json"});

    // A second store on the same path shows that the values come from disk and not from the first
    // object's memory.
    FileSecretStore reopened(file);
    EXPECT_EQ(reopened.get("whiskly.device").value(), std::optional<std::string>("dev-1"));
    // A missing name is a success that holds nothing, as opposed to an error, on which value()
    // would throw.
    EXPECT_EQ(reopened.get("whiskly.other").value(), std::nullopt);
    ASSERT_TRUE(reopened.remove("whiskly.device"));
    EXPECT_EQ(read_text(file), R"({"whiskly.session":"tok-1"})");
}

TEST(FileSecretStore, an_unreadable_file_counts_as_empty_and_the_next_change_replaces_it) {
    // The contents range from an empty and a cut-off file over text that is no JSON to valid JSON
    // of the wrong shape: an array, a string, null, and an object whose value is a number. The
    // last one is not valid UTF-8.
    for (const char* content : {"", "{", "not json", "[\"tok\"]", "\"tok\"", "null",
                                "{\"whiskly.session\": 5}", "\xff\xfe{"}) {
        SCOPED_TRACE(content);
        test_support::TempDir root;
        auto file = root.path() / "secure-items.json";
        write_text(file, content);
        // Takes in whatever the store logs about the bad file, which keeps it out of the test's
        // output.
        LogCapture log;
        FileSecretStore store(file);
        EXPECT_EQ(store.get("whiskly.session").value(), std::nullopt);
        ASSERT_TRUE(store.set("whiskly.device", "dev-1"));
        // The old content is dropped, not merged: only the item just set is in the file.
        EXPECT_EQ(read_text(file), R"({"whiskly.device":"dev-1"})");
        EXPECT_EQ(mode_of(file), 0600u);
    }
}

TEST(FileSecretStore, without_a_folder_to_write_in_it_fails_instead_of_writing_elsewhere) {
    test_support::TempDir root;
    // A regular file takes the folder's place, so no folder can be created there and nothing can
    // be written below it.
    write_text(root.path() / "blocker", "a file where the folder should be");
    FileSecretStore store(root.path() / "blocker" / "secure-items.json");
    // Reading finds no file and counts as empty; only the change that cannot be kept is an error.
    EXPECT_EQ(store.get("whiskly.session").value(), std::nullopt);
    auto set = store.set("whiskly.session", "tok-1");
    ASSERT_FALSE(set);
    // The error may end up on a page or in a log, so it must not carry the value.
    EXPECT_THAT(set.error(), Not(HasSubstr("tok-1")));

    // An empty path means there is no configuration directory. The store can still be constructed,
    // and a set gives a message of its own instead of writing to the working directory.
    FileSecretStore homeless{std::filesystem::path()};
    EXPECT_EQ(homeless.set("whiskly.session", "tok-1").error(),
              "no configuration directory to keep secure items in");
}
