// Which bundle a launch serves, the commands that change it, and the
// collection of blobs nothing needs.

#include "app_server/app_server.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "ota/ota.hpp"
#include "platform/headless/backend.hpp"
#include "support/fake_update_service.hpp"
#include "support/ota_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace whiskly;
using namespace whiskly::test_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// state() puts this id in each state it builds, so comparing whole states also shows that a launch
// or an apply keeps the id it was given.
const std::string installation = "0123456789abcdef0123456789abcdef";

// An update of one file, whose blob the test writes.
ota::Update update(const std::string& id, const std::string& runtime = "1.0.2",
                   const std::string& created_at = "2026-12-01T10:00:00.000Z") {
    // The index hash depends on the id, so u1 and u2 need different blobs and a test can tell
    // which one was kept. The logo is marked embedded and has the bytes of the embedded asset, so
    // no blob is expected for it.
    return ota::Update{.id = id,
                       .created_at = created_at,
                       .runtime_version = runtime,
                       .number = std::nullopt,
                       .files = {{"index.html", {ota::content_hash("index of " + id), false}},
                                 {"assets/logo.svg", {ota::content_hash(embedded_logo), true}}}};
}

// The text must stay the same as the one hashed in update(), or the blob's name no longer matches
// the manifest entry. An empty slot adds nothing, so callers can pass current and pending
// unchecked.
void add_blobs(const OtaHome& home, const std::optional<ota::Update>& update) {
    if (update)
        home.add_blob("index of " + update->id);
}

// Computes what the blob store should hold after collection: the files of both slots, since a
// pending update still needs its blobs, minus embedded files, which have none. Two empty slots
// give an empty set, so the store must then be empty too.
std::set<std::string> hashes_of(const ota::Saved& saved) {
    std::set<std::string> hashes;
    for (const auto* update : {&saved.current, &saved.pending})
        if (*update)
            for (const auto& [key, file] : (*update)->files)
                if (!file.embedded)
                    hashes.insert(file.hash);
    return hashes;
}

// Asks for the update being served, which can differ from the saved current one until the next
// activation. No value means the embedded bundle.
std::optional<std::string> served_id(const ota::Ota& ota) {
    auto running = ota.running_update();
    return running ? std::optional(running->id) : std::nullopt;
}

// Takes the slots in the order current, pending, so state(u1, u2, 2) means u1 is current, u2 is
// waiting and two launches are unconfirmed.
ota::Saved state(std::optional<ota::Update> current, std::optional<ota::Update> pending, uint32_t attempts) {
    return {.installation_id = installation,
            .current = std::move(current),
            .pending = std::move(pending),
            .boot_attempts = attempts};
}

} // namespace

// Each row writes a state, launches once and checks the file, the state in memory, the served
// update, the log and the blobs together, so a change that updates only one of them fails here.
TEST(OtaLaunch, follows_the_state_machine_row_by_row) {
    struct Case {
        const char* row;
        ota::Saved before;
        ota::Saved after;
        std::optional<std::string> served;
        std::vector<std::string> lines;
    };
    const auto u1 = update("u1");
    const auto u2 = update("u2");
    const auto other_runtime = update("u1", "1.0.1");
    // This time and the one below are a millisecond apart, on either side of the second of the
    // build. 12.999 is dropped and 13.000 is kept, so an update from the build's own second counts
    // as new enough.
    const auto older = update("u1", "1.0.2", "2026-11-28T16:36:12.999Z");
    const auto same_second = update("u1", "1.0.2", "2026-11-28T16:36:13.000Z");
    const auto pending_other_runtime = update("p9", "0.9.0");
    // The rows also fix the order of the steps. With u2 pending and a count of 2 the guard does
    // not trip, because activation comes first and starts a new count at 1. In the last row p9
    // replaces u1 and is then dropped for its runtime; u1 is not brought back, so the embedded
    // bundle is served.
    for (const auto& c : {
             Case{"pending becomes current", state(u1, u2, 2), state(u2, std::nullopt, 1), "u2",
                  {"INFO [ota] activating pending update u2"}},
             Case{"nothing to serve", state(std::nullopt, std::nullopt, 2), state(std::nullopt, std::nullopt, 0),
                  std::nullopt, {}},
             Case{"runtime changed", state(other_runtime, std::nullopt, 1), state(std::nullopt, std::nullopt, 0),
                  std::nullopt, {"INFO [ota] runtime version changed; dropping u1"}},
             Case{"older than the build", state(older, std::nullopt, 0), state(std::nullopt, std::nullopt, 0),
                  std::nullopt, {"INFO [ota] u1 predates this build; dropping it"}},
             Case{"built in the same second", state(same_second, std::nullopt, 0), state(same_second, std::nullopt, 1),
                  "u1", {}},
             Case{"first unconfirmed launch", state(u1, std::nullopt, 0), state(u1, std::nullopt, 1), "u1", {}},
             Case{"second unconfirmed launch", state(u1, std::nullopt, 1), state(u1, std::nullopt, 2), "u1", {}},
             Case{"boot loop guard", state(u1, std::nullopt, 2), state(std::nullopt, std::nullopt, 0), std::nullopt,
                  {"WARN [ota] boot loop guard tripped; back to the embedded build"}},
             Case{"guard past the limit", state(u1, std::nullopt, 7), state(std::nullopt, std::nullopt, 0),
                  std::nullopt, {"WARN [ota] boot loop guard tripped; back to the embedded build"}},
             Case{"pending for another runtime", state(u1, pending_other_runtime, 1),
                  state(std::nullopt, std::nullopt, 0), std::nullopt,
                  {"INFO [ota] activating pending update p9", "INFO [ota] runtime version changed; dropping p9"}},
         }) {
        SCOPED_TRACE(c.row);
        OtaHome home;
        // The state and its blobs must be on disk before the launch, which reads the one and
        // collects the other.
        home.write_state(c.before);
        add_blobs(home, c.before.current);
        add_blobs(home, c.before.pending);
        LogCapture log;

        auto ota = home.launch();

        EXPECT_EQ(home.state(), c.after);
        // The file and the object are compared separately, because later commands work from the
        // state in memory while the next launch sees only the file.
        EXPECT_EQ(ota->saved(), c.after);
        EXPECT_EQ(served_id(*ota), c.served);
        EXPECT_EQ(log.ota_lines(), c.lines);
        EXPECT_EQ(home.blob_names(), hashes_of(c.after)) << "what no update needs is collected";
        if (c.served) {
            // The running update is shared with whoever answers requests, so reading it directly
            // takes the shared lock. The whole update is compared here, not just its id.
            std::shared_lock lock(ota->running()->lock);
            EXPECT_EQ(ota->running()->update, c.after.current);
        }
    }
}

// Starts from a pending update, so the first launch both activates it and counts as its first
// attempt. The count goes 0 to 1, then 1 to 2, and the third launch finds 2 and gives up.
TEST(OtaLaunch, three_launches_without_a_boot_confirmation_fall_back_to_the_embedded_bundle) {
    OtaHome home;
    const auto u1 = update("u1");
    home.write_state(state(std::nullopt, u1, 0));
    add_blobs(home, u1);

    std::vector<std::pair<std::optional<std::string>, uint32_t>> launches;
    LogCapture log;
    for (int launch = 0; launch < 3; ++launch) {
        // Each round gets a new object and never calls boot_ok(), which is what a bundle that
        // fails to start looks like to the next launch.
        auto ota = home.launch();
        launches.emplace_back(served_id(*ota), home.state()->boot_attempts);
    }
    EXPECT_THAT(launches, ElementsAre(std::pair(std::optional<std::string>("u1"), 1u),
                                      std::pair(std::optional<std::string>("u1"), 2u),
                                      std::pair(std::optional<std::string>(), 0u)));
    // Exactly one line for the activation and one for the guard: the second launch, which serves
    // u1 again, logs nothing.
    EXPECT_THAT(log.ota_lines(), ElementsAre("INFO [ota] activating pending update u1",
                                             "WARN [ota] boot loop guard tripped; back to the embedded build"));
    EXPECT_EQ(home.state(), state(std::nullopt, std::nullopt, 0));
    EXPECT_THAT(home.blob_names(), IsEmpty());
}

// Six launches are well past the point where the guard would trip without confirmation. The count
// swings between 1 and 0 and never reaches 2.
TEST(OtaLaunch, a_bundle_confirmed_at_every_launch_is_served_for_good) {
    OtaHome home;
    home.write_state(state(update("u1"), std::nullopt, 0));
    add_blobs(home, update("u1"));
    for (int launch = 0; launch < 6; ++launch) {
        auto ota = home.launch();
        ASSERT_EQ(served_id(*ota), "u1") << "launch " << launch;
        EXPECT_EQ(home.state()->boot_attempts, 1u);
        // This must come before the next round's launch. Left out, the count would be 2 after the
        // second launch and the third would drop u1.
        ASSERT_TRUE(ota->boot_ok());
        EXPECT_EQ(home.state()->boot_attempts, 0u);
    }
}

TEST(OtaLaunch, a_first_launch_creates_the_store_with_the_fresh_state) {
    OtaHome home;
    // Makes sure that the folder found below was created by the launch and not by the fixture.
    ASSERT_FALSE(std::filesystem::exists(home.dir()));
    auto ota = home.launch();
    EXPECT_TRUE(std::filesystem::is_directory(home.blobs()));
    // Compares the raw text, so the key order and the explicit nulls are fixed as well, which a
    // comparison of parsed states would not show.
    EXPECT_EQ(home.state_text(), R"({"installation_id":"","current":null,"pending":null,"boot_attempts":0})");
    EXPECT_EQ(ota->runtime_version(), "1.0.2");
    EXPECT_EQ(ota->build_stamp(), stamp);
    EXPECT_EQ(ota->running_update(), std::nullopt);
}

// Covers text that does not parse and JSON of the wrong shape, such as a count of -1 or missing
// keys. Nothing is salvaged: the id "abc" is lost even where it could be read.
TEST(OtaLaunch, a_damaged_state_starts_over_and_is_overwritten) {
    for (const std::string text : {"", "{\"installation_id\":\"abc\",", "not json at all",
                                   R"({"installation_id":"abc","boot_attempts":-1})",
                                   R"({"installation_id":"abc","current":null})"}) {
        SCOPED_TRACE(text);
        OtaHome home;
        // No launch has created the folder yet, and an ofstream does not create missing
        // directories; it would fail without a word and the test would run with no state file at
        // all.
        std::filesystem::create_directories(home.dir());
        std::ofstream(home.dir() / "state.json") << text;
        // Once the state is unreadable, no update refers to this blob, so the same launch has to
        // collect it.
        const auto orphan = home.add_blob("from a state nobody can read any more");
        LogCapture log;
        auto ota = home.launch();
        EXPECT_EQ(home.state_text(), R"({"installation_id":"","current":null,"pending":null,"boot_attempts":0})");
        // Looks at all captured lines, not just those of the updater, so starting over must be
        // silent everywhere.
        EXPECT_THAT(log.lines(), IsEmpty());
        EXPECT_THAT(home.blob_names(), IsEmpty());
    }
}

TEST(OtaLaunch, a_save_cut_short_by_a_crash_leaves_no_temporary_behind) {
    OtaHome home;
    home.write_state(state(std::nullopt, std::nullopt, 0));
    // Stands for a save that stopped before its temporary replaced state.json. The complete
    // state.json next to it must still be the one that is read, which the id at the end confirms.
    std::ofstream(home.dir() / "state.json.tmp-12345") << "{\"installation_id\":";
    // In this folder only leftovers of a save are removed. The blob store below is stricter and
    // loses its foreign files.
    std::ofstream(home.dir() / "notes.txt") << "not ours to remove";
    home.launch();
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "state.json.tmp-12345"));
    EXPECT_TRUE(std::filesystem::exists(home.dir() / "notes.txt"));
    EXPECT_EQ(home.state()->installation_id, installation);
}

TEST(OtaLaunch, a_state_that_cannot_be_written_is_skipped_silently) {
    OtaHome home;
    const auto nowhere = home.dir() / "missing" / "folder";
    // The parent folder is missing too. The call must return without throwing and without creating
    // the path, as an exception would fail the test.
    ota::Ota::save(nowhere, state(update("u1"), std::nullopt, 1));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// A file stays only if its whole name is a hash that an update needs. Anything else that is a file
// goes, while directories are left alone with their contents.
TEST(OtaGarbage, foreign_files_in_the_blob_store_go_and_directories_stay) {
    OtaHome home;
    const auto u1 = update("u1");
    home.write_state(state(u1, update("u2"), 0));
    add_blobs(home, u1);
    add_blobs(home, update("u2"));
    std::filesystem::create_directories(home.blobs() / "a-directory");
    std::ofstream(home.blobs() / "a-directory" / "inside") << "kept with its directory";
    std::ofstream(home.blobs() / "notes.txt") << "foreign";
    // The name begins with a well-formed hash, so matching only the start of a name would wrongly
    // keep it.
    std::ofstream(home.blobs() / (ota::content_hash("x") + ".tmp-1")) << "left by a download";
    // The bytes FF and FE occur in no valid UTF-8 text, so the collector must cope with names it
    // cannot treat as such.
    std::ofstream(home.blobs() / "\xFF\xFE") << "a name that is not UTF-8";

    auto ota = home.launch(); // u2 becomes current, u1 is no longer needed
    EXPECT_EQ(home.blob_names(),
              (std::set<std::string>{"a-directory", ota::content_hash("index of u2")}));
    EXPECT_TRUE(std::filesystem::exists(home.blobs() / "a-directory" / "inside"));
}

// Unlike a launch, which counts an attempt, apply leaves the count at 0: u1 with u2 pending and a
// count of 2 becomes u2 with 0, where a launch would save 1.
TEST(OtaApply, makes_the_pending_update_current_and_serves_it_at_once) {
    struct Case {
        const char* row;
        ota::Saved before;
        ota::Saved after;
        std::optional<std::string> served;
    };
    for (const auto& c : {
             Case{"pending set", state(update("u1"), update("u2"), 2), state(update("u2"), std::nullopt, 0), "u2"},
             Case{"nothing pending", state(update("u1"), std::nullopt, 1), state(update("u1"), std::nullopt, 0), "u1"},
             Case{"nothing at all", state(std::nullopt, std::nullopt, 2), state(std::nullopt, std::nullopt, 0),
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.row);
        OtaHome home;
        add_blobs(home, c.before.current);
        add_blobs(home, c.before.pending);
        // Neither slot refers to u0, so its blob may go only because apply stops serving it.
        add_blobs(home, update("u0")); // served before, no longer needed
        // The store as a download left it: no launch in between.
        auto ota = std::make_shared<ota::Ota>(
            ota::Ota::Environment{.directory = home.dir(), .version = "1.0.2", .bundle = &home.bundle()}, stamp,
            c.before);
        {
            // Writing needs the exclusive lock. The inner block releases it before apply(), which
            // has to change the same field.
            std::unique_lock lock(ota->running()->lock);
            ota->running()->update = update("u0");
        }
        ASSERT_TRUE(ota->apply());
        EXPECT_EQ(home.state(), c.after);
        // u0 must be replaced in every row, even with nothing pending: apply then serves the saved
        // current update, or the embedded bundle if there is none.
        EXPECT_EQ(served_id(*ota), c.served);
        EXPECT_EQ(home.blob_names(), hashes_of(c.after));
    }
}

TEST(OtaBootOk, resets_the_count_and_writes_only_when_it_changes) {
    OtaHome home;
    home.write_state(state(update("u1"), std::nullopt, 0));
    add_blobs(home, update("u1"));
    auto ota = home.launch();
    ASSERT_EQ(home.state()->boot_attempts, 1u);
    ASSERT_TRUE(ota->boot_ok());
    EXPECT_EQ(home.state()->boot_attempts, 0u);

    // With the file gone, any write shows up as a new file. The count is already 0, so the second
    // confirmation must succeed without recreating it.
    std::filesystem::remove(home.dir() / "state.json");
    ASSERT_TRUE(ota->boot_ok());
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "state.json")) << "nothing to write";
}

// Sends the commands as a page would, through the window, its permissions and the dispatcher, and
// then asks the app server what it would serve. The order matters: check makes an offer, download
// stages it, and apply puts it into service.
TEST(OtaCommands, the_page_start_flow_reaches_the_app_server) {
    FakeUpdateService service;
    OtaHome home;
    platform::headless::Backend backend(home.dir().parent_path());
    platform::Builder builder(app_info());
    for (auto& permission : permissions::shell_permissions())
        builder.permission(std::move(permission));
    builder.on_command(commands::dispatch);
    auto built = builder.build(backend, home.bundle());
    ASSERT_TRUE(built);
    auto& app = **built;
    auto ota = home.launch(service.settings());
    app.manage(ota);
    const std::string page = "http://localhost:47630/";
    // The port must match the one in the page's address, since the capability is granted to that
    // local origin and the window below loads it.
    ASSERT_TRUE(app.add_capability(permissions::localhost_app(47630)));
    platform::WindowOptions options;
    options.label = "main";
    options.url = page;
    ASSERT_TRUE(app.create_window(options));
    // Turns both outcomes into text. A success is dumped as JSON, so a string result keeps its
    // quotes, as in "\"update\"", while a failure reads "error " followed by its message.
    const auto call = [&](const std::string& command) {
        auto answer = backend.invoke("main", page, command, nlohmann::json::object());
        return answer ? answer->dump() : "error " + answer.error();
    };

    const std::string new_index = "<!doctype html><title>over the air</title>";
    service.offer(service.manifest("m1", "2026-12-01T10:00:00.000Z",
                                   {{"index.html", new_index}, {"assets/logo.svg", embedded_logo}}, 5));
    EXPECT_EQ(call("ota_boot_ok"), "null");
    // Nothing has been applied yet, so the embedded bundle is running and there is no update to
    // describe.
    EXPECT_EQ(call("ota_running"), "null");
    EXPECT_EQ(call("ota_check"), "\"update\"");
    EXPECT_EQ(call("ota_download"), "\"ready\"");
    EXPECT_EQ(app_server::respond(*ota->running(), ota->blob_directory(), home.bundle(), "/").body->c_str(),
              embedded_index) << "staged, not yet served";
    EXPECT_EQ(call("ota_apply"), "null");
    EXPECT_EQ(call("ota_running"), R"({"id":"m1","number":5})");
    // The same ota and running state answer before and after the apply, so the swap needs no
    // relaunch.
    EXPECT_EQ(*app_server::respond(*ota->running(), ota->blob_directory(), home.bundle(), "/").body, new_index);
    EXPECT_EQ(*app_server::respond(*ota->running(), ota->blob_directory(), home.bundle(), "/assets/logo.svg").body,
              embedded_logo);
    // A successful download uses up the offer, so another one needs a new check first.
    EXPECT_EQ(call("ota_download"), "error nothing offered");

    // A bundle without a number reports null for it.
    service.offer(service.manifest("m2", "2026-12-01T10:00:00.000Z", {{"index.html", "m2"}}, std::nullopt));
    EXPECT_EQ(call("ota_check"), "\"update\"");
    EXPECT_EQ(call("ota_download"), "\"ready\"");
    EXPECT_EQ(call("ota_apply"), "null");
    EXPECT_EQ(call("ota_running"), R"({"id":"m2","number":null})");
}
