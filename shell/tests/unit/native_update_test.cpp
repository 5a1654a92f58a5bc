// Native self-update against a release host on loopback: which release is
// offered, the state between check, download and install, the progress
// events, the signature and package checks, and opening links.

#include "lib/commands.hpp"
#include "lib/config.hpp"
#include "lib/permissions.hpp"
#include "native_update/native_update.hpp"
#include "platform/headless/backend.hpp"
#include "support/log.hpp"

#include "support/http_test_server.hpp"
#include "support/release_signing.hpp"
#include "support/shell_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

using namespace whiskly;
using namespace whiskly::test_support;
using native_update::NativeUpdate;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The handler compares the request target with this text exactly, and endpoint() builds its
// address from the same constant, so the two cannot drift apart.
constexpr std::string_view description_path = "/whiskly/desktop/latest.json";
constexpr std::string_view package_path = "/whiskly/desktop/whiskly-linux-x86_64.tar.gz";

// The stream is a temporary, closed at the end of the statement, so a chmod or a read that follows
// sees the whole content.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The release host: one description and one package, both replaceable.
class ReleaseHost {
public:
    // The handler captures `this` and reads the members at each request, so a later publish
    // changes what the next request gets. A host must therefore stay where it was built.
    ReleaseHost()
        : server_([this](const TestRequest& request) {
              // Taken for the whole reply, because the setters replace the same fields from the
              // test's side while the server may be answering.
              std::lock_guard lock(mutex_);
              if (request.target == description_path)
                  return TestReply{.status = 200, .headers = {}, .body = description_.dump()};
              if (request.target == package_path)
                  return TestReply{.status = 200, .headers = {}, .body = package_, .send = package_send_};
              return TestReply{.status = 404, .headers = {}, .body = "not found"};
          }) {}

    std::string endpoint() const { return server_.url(description_path); }

    // Lists `version` with `package` and its signature text.
    void publish(const std::string& version, std::string package, const std::string& minisig) {
        // Package and description change under one lock, so no request falls between the new bytes
        // and the text that describes them.
        std::lock_guard lock(mutex_);
        package_ = std::move(package);
        // Packages are listed by platform, and only linux-x86_64 is given here. The address points
        // back to this host, so a download ends in the handler's second branch.
        description_ = {{"version", version},
                        {"notes", "Purrs louder."},
                        {"date", "2026-12-21T08:00:00Z"},
                        {"packages",
                         {{"linux-x86_64", {{"url", server_.url(package_path)}, {"minisig", minisig}}}}}};
    }
    // Replaces the description alone and leaves the package as it was, for descriptions that
    // publish cannot produce: one without a version, or one for another platform only.
    void set_description(json description) {
        std::lock_guard lock(mutex_);
        description_ = std::move(description);
    }
    // Holds for the rest of the host's life: publish does not reset it, so it may be called before
    // or after publishing.
    void announce_no_length() {
        std::lock_guard lock(mutex_);
        package_send_ = TestReply::Send::WithoutLength;
    }

private:
    mutable std::mutex mutex_;
    // Before the first publish the host answers a check with an empty object, not with a 404.
    json description_ = json::object();
    std::string package_;
    TestReply::Send package_send_ = TestReply::Send::Whole;
    // Declared last, so that it starts after the fields its handler reads and stops before they
    // are destroyed.
    HttpTestServer server_;
};

// The lines the shell logs while it lives.
class LogLines {
public:
    // The sink is one for the process and captures `this`. Only one LogLines may live at a time: a
    // second would take over the lines, and the first to go would remove the sink of both.
    LogLines() {
        log::set_sink([this](log::Level level, std::string_view line) {
            std::lock_guard lock(mutex_);
            // Level and text are joined by one space, which gives lines such as "WARN
            // [native-update] check failed: ...", the form the tests compare with.
            lines_.push_back(std::string(log::level_name(level)) + " " + std::string(line));
        });
    }
    // The destructor body runs before the members go, so the sink is gone before the mutex and the
    // lines it writes to.
    ~LogLines() { log::set_sink({}); }
    // Returns a copy made under the lock, so a matcher can walk it while more lines come in.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A shell with the native updater pointed at a release host, its main page
// listening for progress, and an installed executable in a folder of its own.
struct Shell {
    // First, because the executable path and the backend are built from it in declaration order,
    // and so that the folder outlives everything that uses it.
    TempDir home;
    ReleaseHost host;
    ReleaseKeyPair key;
    std::filesystem::path executable = home.path() / "whiskly";
    platform::headless::Backend backend{home.path()};
    // Declared after the backend it is built on, so it is destroyed first.
    std::unique_ptr<platform::App> app;
    std::shared_ptr<NativeUpdate> state;

    // An empty clock leaves the environment's own default in place. Only the test of the progress
    // interval passes one.
    explicit Shell(NativeUpdate::Clock clock = {}) {
        write_file(executable, "build 4");
        ::chmod(executable.c_str(), 0755);
        // The running version has no build metadata, so the 4 comes from build_number alone. It is
        // the number a release has to beat: +4 is not offered, +5 is.
        NativeUpdate::Environment environment{
            .settings = {.endpoint = host.endpoint(), .public_key = key.configured(), .build_number = 4},
            .running_version = "1.0.2",
            .executable = executable};
        if (clock)
            environment.now = std::move(clock);
        state = std::make_shared<NativeUpdate>(std::move(environment));

        platform::Builder builder(app_info());
        // The app shares ownership of the state, and the update commands called through the page
        // work on this same object.
        builder.manage(state);
        for (auto& permission : permissions::shell_permissions())
            builder.permission(std::move(permission));
        builder.capability(permissions::configured_capability()).on_command(commands::dispatch);
        app = std::move(*builder.build(backend, tiny_bundle()));
        // The port has to be the same here, in the window's address below and in call(), because
        // the commands are permitted to a page of that origin. Without this capability the page
        // would be a stranger to the shell.
        EXPECT_TRUE(app->add_capability(permissions::localhost_app(47631)));
        platform::WindowOptions options;
        options.label = "main";
        options.url = "http://localhost:47631/";
        EXPECT_TRUE(app->create_window(options));
        // Progress events reach the page as scripts run in its window, and only for a listener.
        // Without this line progress() would find nothing.
        app->listen("main", "native-update-progress", 1);
        // Forgets what the setup itself called, so a test sees only the calls it caused.
        backend.clear_calls();
    }

    // A release of `version` whose package holds `executable`, signed for
    // `signed_version`.
    void publish(const std::string& version, const std::string& executable_bytes = "build 5",
                 std::optional<std::string> signed_version = std::nullopt) {
        const std::string package = make_package(executable_bytes);
        // Signed for the listed version unless the caller names another, with the key whose public
        // half the updater was configured with.
        host.publish(version, package, key.minisig_for_version(package, signed_version.value_or(version)));
    }

    // Takes the way a page's call takes, through permissions and dispatch, so a test covers more
    // than the update function itself.
    platform::Result<json> call(const std::string& command, json args = json::object()) {
        return backend.invoke("main", "http://localhost:47631/", command, std::move(args));
    }

    // The payloads of the progress events delivered to the main page.
    std::vector<json> progress() {
        // Pumps the backend before looking, so that events still waiting are delivered to the
        // window and counted.
        backend.pump();
        std::vector<json> payloads;
        const std::string marker = "\"native-update-progress\",";
        // The window keeps all its scripts, so each call returns every payload since the shell
        // began, oldest first. Scripts without the marker belong to something else and are
        // skipped.
        for (const auto& script : backend.window("main")->scripts()) {
            const auto at = script.find(marker);
            if (at == std::string::npos)
                continue;
            const auto start = at + marker.size();
            // The payload lies between the marker and the last ");" of the script. From a script
            // ending in "native-update-progress",{"received":5,"total":null}); this cuts
            // {"received":5,"total":null}. Searching from the end keeps a ");" inside the payload
            // from cutting it short.
            payloads.push_back(json::parse(script.substr(start, script.rfind(");") - start)));
        }
        return payloads;
    }
};

using test_support::outcome;

} // namespace

// The version before the plus plays no part: 9.9.9 is not offered to build 4, while 0.9.0+5 is,
// though 0.9.0 is below the running 1.0.2.
TEST(NativeUpdate, offers_a_release_only_for_a_greater_build_number_in_its_build_metadata) {
    struct Case {
        const char* version;
        const char* answer;
    };
    // One shell serves all cases, so a null answer often follows a found release and must not
    // repeat it.
    Shell shell;
    for (const auto& c : {
             // What follows the first plus is read as a number that may have one plus sign of its
             // own: 1.0.3++5 leaves +5, which is 5, while 1.0.3+++5 leaves ++5, which is none.
             // 18446744073709551615 is the largest unsigned 64-bit number. One more is refused,
             // not wrapped round to 0, and leading zeros do not count as overflow.
             Case{"1.0.3", "ok null"},
             Case{"9.9.9", "ok null"},
             Case{"1.0.3+5", "ok 5"},
             Case{"+5", "ok 5"},
             Case{"1.0.3+4", "ok null"},
             Case{"+4", "ok null"},
             Case{"1.0.3+3", "ok null"},
             Case{"0.9.0+5", "ok 5"},
             Case{"2.0.0+4", "ok null"},
             Case{"1.0.3++5", "ok 5"},
             Case{"1.0.3+++5", "ok null"},
             Case{"1.0.3+", "ok null"},
             Case{"+x", "ok null"},
             Case{"1.0.3+5a", "ok null"},
             Case{"1.0.3+-5", "ok null"},
             Case{"1.0.3+ 5", "ok null"},
             Case{"1.0.3+18446744073709551615", "ok 18446744073709551615"},
             Case{"1.0.3+18446744073709551616", "ok null"},
             Case{"1.0.3+99999999999999999999", "ok null"},
             Case{"1.0.3+0000000000000000000000007", "ok 7"},
         }) {
        SCOPED_TRACE(c.version);
        shell.publish(c.version);
        EXPECT_EQ(outcome(shell.call("native_update_check")), c.answer);
    }
}

TEST(NativeUpdate, a_check_that_finds_nothing_forgets_the_release_an_earlier_one_found) {
    Shell shell;
    shell.publish("1.0.3+5");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    // Build 4 is the one installed, so this check succeeds and finds nothing. That is different
    // from a failed check, which keeps the earlier release.
    shell.publish("1.0.3+4");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok null");
    EXPECT_EQ(outcome(shell.call("native_update_download")), "error no update found");

    // No package for this platform is no release either.
    shell.publish("1.0.3+5");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    // Build 6 would be new enough, so the null can only come from the missing linux-x86_64 entry.
    shell.host.set_description({{"version", "1.0.3+6"},
                                {"packages", {{"darwin-aarch64", {{"url", "https://x"}, {"minisig", ""}}}}}});
    EXPECT_EQ(outcome(shell.call("native_update_check")), "ok null");
    EXPECT_EQ(outcome(shell.call("native_update_download")), "error no update found");
}

TEST(NativeUpdate, a_failed_check_is_logged_and_keeps_the_release_found_before) {
    // Declared before the shell, so that it is destroyed after it and also catches what the shell
    // logs on its way out.
    LogLines log;
    Shell shell;
    shell.publish("1.0.3+5");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    // Valid JSON without a version is an error, not "no update". The page gets the message and the
    // log gets the same text behind a prefix.
    shell.host.set_description({{"notes", "no version"}});
    const auto failed = shell.call("native_update_check");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the release description has no \"version\"");
    EXPECT_THAT(log.lines(), Contains("WARN [native-update] check failed: " + failed.error()));
    EXPECT_EQ(outcome(shell.call("native_update_download")), "ok null") << "the release is still there";
}

TEST(NativeUpdate, install_needs_a_found_release_and_then_a_downloaded_package) {
    Shell shell;
    // The two refusals tell the steps apart: without a check there is no release, and after a
    // check there is a release but no package yet.
    EXPECT_EQ(outcome(shell.call("native_update_install")), "error no update found");
    shell.publish("1.0.3+5");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    EXPECT_EQ(outcome(shell.call("native_update_install")), "error update not downloaded");
    EXPECT_EQ(read_text(shell.executable), "build 4");
    EXPECT_THAT(shell.backend.calls(), Not(Contains(::testing::StartsWith("restart"))));
}

TEST(NativeUpdate, install_replaces_the_executable_whole_and_restarts_into_it) {
    Shell shell;
    // 3 << 20 is 3145728 bytes, large enough that an executable written only in part would differ
    // from it.
    const std::string new_build(3 << 20, 'w');
    shell.publish("1.0.3+5", new_build);
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    ASSERT_EQ(outcome(shell.call("native_update_download")), "ok null");
    EXPECT_EQ(read_text(shell.executable), "build 4") << "nothing changes before the install";

    // Drops the calls made so far, so that the list below must hold the restart and nothing else.
    shell.backend.clear_calls();
    EXPECT_EQ(outcome(shell.call("native_update_install")), "ok null");
    EXPECT_EQ(read_text(shell.executable), new_build);
    struct stat info {};
    ASSERT_EQ(::stat(shell.executable.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions and the set-id and sticky bits.
    // The new file must be executable like the old one, or the restart could not run it.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_THAT(shell.backend.calls(), ElementsAre("restart " + shell.executable.string()));
    std::vector<std::string> left;
    // Looks only at the folder's own regular files, since folders in the home do not concern the
    // install. A temporary file left beside the executable would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(shell.home.path()))
        if (entry.is_regular_file())
            left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre("whiskly")) << "no temporary file stays behind";
}

TEST(NativeUpdate, progress_reports_the_bytes_so_far_and_the_announced_size_or_null) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with a length" : "without one");
        Shell shell;
        const std::string new_build = "build 5";
        shell.publish("1.0.3+5", new_build);
        if (!announced)
            shell.host.announce_no_length();
        // Packs the same content again to learn the size, which works because make_package gives
        // the same bytes for the same input.
        const size_t package_size = make_package(new_build).size();
        ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
        ASSERT_EQ(outcome(shell.call("native_update_download")), "ok null");
        // A default json is null: without an announced length the total is unknown, and the page
        // must get null, not 0 or the bytes so far.
        const json total = announced ? json(package_size) : json();
        EXPECT_THAT(shell.progress(), ElementsAre(json{{"received", package_size}, {"total", total}}))
            << "a small package comes in one piece, reported at once";
    }
}

TEST(NativeUpdate, progress_is_sent_once_per_250_ms_and_for_the_first_chunk_at_once) {
    // Every look at the clock is a millisecond later: each chunk, a millisecond.
    auto clock_reads = std::make_shared<std::atomic<int64_t>>(0);
    const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    Shell shell([clock_reads, start] {
        return start + std::chrono::milliseconds(clock_reads->fetch_add(1));
    });
    // Bytes that do not compress, so that the package is as large.
    std::string new_build(8 << 20, '\0');
    // The fixed seed gives the same bytes in every run, and so the same package size.
    std::mt19937_64 random(14);
    for (auto& byte : new_build)
        byte = char(random());
    shell.publish("1.0.3+5", new_build);
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    ASSERT_EQ(outcome(shell.call("native_update_download")), "ok null");

    // One read when the download starts, then one per chunk.
    const int64_t chunks = clock_reads->load() - 1;
    // 8 MiB in pieces of 16 KiB make 512 chunks. The floor of 500 also guarantees at least two
    // events, since 1 + 499 / 250 is 2, so the interval is really put to the test.
    ASSERT_GE(chunks, 500) << "8 MiB arrive in pieces of at most 16 KiB";
    const auto events = shell.progress();
    // The first chunk reports at once, then every 250th after it, a chunk being a millisecond.
    // With 512 chunks that is 1 + 511 / 250 = 3 events, at chunks 1, 251 and 501. The last chunk
    // gets no event of its own, so the last one may report less than the total.
    EXPECT_EQ(int64_t(events.size()), 1 + (chunks - 1) / 250);
    uint64_t previous = 0;
    for (const auto& event : events) {
        // Strictly greater, starting from 0: the first event must already count its chunk, and no
        // event may repeat the one before.
        EXPECT_GT(event["received"].get<uint64_t>(), previous);
        previous = event["received"].get<uint64_t>();
        EXPECT_EQ(event["total"], json(make_package(new_build).size()));
    }
}

TEST(NativeUpdate, a_package_downloads_only_with_a_good_signature_for_its_own_version) {
    struct Case {
        const char* name;
        // Takes the shell because each case gets a new one with a new key, and the signature has
        // to be made with that shell's key.
        std::function<void(Shell&)> publish;
        const char* error; // none: the download succeeds
    };
    const std::string package = make_package("build 5");
    // Each bad case breaks one link and expects the message for it. The two listed under a wrong
    // version have a genuine package and signature, so only the version in the trusted comment
    // gives them away. 1.0.3+50 begins with 1.0.3+5, so comparing by prefix would let it through.
    const std::vector<Case> cases = {
        {"good", [&](Shell& s) { s.host.publish("1.0.3+5", package, s.key.minisig_for_version(package, "1.0.3+5")); },
         nullptr},
        {"legacy prehash-free signature",
         [&](Shell& s) {
             // In minisign's format the algorithm "Ed" marks a signature over the file itself
             // rather than over its hash. Both kinds must be accepted.
             s.host.publish("1.0.3+5", package,
                            s.key.minisig(package, {.trusted_comment = "version:1.0.3+5", .algorithm = "Ed"}));
         },
         nullptr},
        {"one byte tampered",
         [&](Shell& s) {
             std::string tampered = package;
             // Flips the lowest bit of the middle byte, so the size stays the same and only the
             // content no longer fits the signature.
             tampered[tampered.size() / 2] ^= 1;
             s.host.publish("1.0.3+5", tampered, s.key.minisig_for_version(package, "1.0.3+5"));
         },
         "the package signature does not match the package"},
        {"another key id",
         [&](Shell& s) {
             // Signed with the right key but under another key id: the id alone is enough to
             // refuse the package, with the same message as for a key that really is another.
             s.host.publish("1.0.3+5", package,
                            s.key.minisig(package, {.trusted_comment = "version:1.0.3+5", .key_id = "12345678"}));
         },
         "the package was signed with another key"},
        {"another key",
         [&](Shell& s) {
             ReleaseKeyPair stranger;
             s.host.publish("1.0.3+5", package, stranger.minisig_for_version(package, "1.0.3+5"));
         },
         "the package was signed with another key"},
        {"tampered trusted comment",
         [&](Shell& s) {
             // Signs for build 4 and then rewrites the comment to say build 5. The signature over
             // the package still fits; the second one, which covers the comment, does not. 15 is
             // the length of "version:1.0.3+4".
             std::string minisig = s.key.minisig_for_version(package, "1.0.3+4");
             const auto at = minisig.find("version:1.0.3+4");
             minisig.replace(at, 15, "version:1.0.3+5");
             s.host.publish("1.0.3+5", package, minisig);
         },
         "the package signature's trusted comment was altered"},
        {"a valid 1.0.3+5 package listed as 1.0.3+9",
         [&](Shell& s) { s.host.publish("1.0.3+9", package, s.key.minisig_for_version(package, "1.0.3+5")); },
         "package signed for another version"},
        {"a valid 1.0.3+5 package listed as 1.0.3+50",
         [&](Shell& s) { s.host.publish("1.0.3+50", package, s.key.minisig_for_version(package, "1.0.3+5")); },
         "package signed for another version"},
        {"signed without a version",
         [&](Shell& s) {
             s.host.publish("1.0.3+5", package, s.key.minisig(package, {.trusted_comment = "timestamp:1"}));
         },
         "package signed for another version"},
        {"not a signature",
         [&](Shell& s) { s.host.publish("1.0.3+5", package, "untrusted comment: x\nnot base64\n"); },
         "the package signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Shell shell;
        c.publish(shell);
        // The build number in the answer differs by case (5, 9 or 50), so only the "ok " is
        // compared. The check does not look at the signature, so bad packages are offered too.
        ASSERT_THAT(outcome(shell.call("native_update_check")), ::testing::StartsWith("ok "));
        const auto downloaded = shell.call("native_update_download");
        if (!c.error) {
            EXPECT_EQ(outcome(downloaded), "ok null");
            continue;
        }
        EXPECT_EQ(outcome(downloaded), std::string("error ") + c.error);
        EXPECT_THAT(log.lines(), Contains(std::string("WARN [native-update] download failed: ") + c.error));
        // "not downloaded" rather than "no update found": a refused download drops the package but
        // not the release, so it can be tried again.
        EXPECT_EQ(outcome(shell.call("native_update_install")), "error update not downloaded");
        EXPECT_EQ(read_text(shell.executable), "build 4");
    }
}

TEST(NativeUpdate, a_failed_download_keeps_the_package_of_an_earlier_one) {
    Shell shell;
    shell.publish("1.0.3+5", "build 5");
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
    ASSERT_EQ(outcome(shell.call("native_update_download")), "ok null");
    const std::string package = make_package("build 6");
    // Lists build 6 but signs for build 5, so the check finds it and the download refuses it.
    shell.host.publish("1.0.3+6", package, shell.key.minisig_for_version(package, "1.0.3+5"));
    ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 6");
    ASSERT_EQ(outcome(shell.call("native_update_download")), "error package signed for another version");
    // Installs the package of build 5, although the latest check found build 6: neither the newer
    // find nor the failed download may throw away a verified package.
    EXPECT_EQ(outcome(shell.call("native_update_install")), "ok null");
    EXPECT_EQ(read_text(shell.executable), "build 5");
}

TEST(NativeUpdate, only_a_package_of_exactly_one_regular_file_named_whiskly_installs) {
    using Kind = PackageEntry::Kind;
    struct Case {
        const char* name;
        std::string package;
        const char* error;
    };
    // All of these are properly signed, so the download accepts them and the content is judged
    // only at install. A folder is reported as "whiskly/" because its name in the archive ends in
    // a slash. The last case passes its length, since a plain C string would end at the first zero
    // byte, and its null error means that it must fail with whatever message.
    const std::vector<Case> cases = {
        {"two files",
         make_package({{.name = "whiskly", .content = "build 5"}, {.name = "README", .content = "hi"}}),
         "the package holds \"README\": it must hold only the file \"whiskly\""},
        {"the file twice",
         make_package({{.name = "whiskly", .content = "build 5"}, {.name = "whiskly", .content = "evil"}}),
         "the package holds \"whiskly\" twice"},
        {"a path out of the folder", make_package({{.name = "../whiskly", .content = "build 5"}}),
         "the package holds \"../whiskly\": it must hold only the file \"whiskly\""},
        {"a path into a folder", make_package({{.name = "bin/whiskly", .content = "build 5"}}),
         "the package holds \"bin/whiskly\": it must hold only the file \"whiskly\""},
        {"a symlink", make_package({{.name = "whiskly", .content = "/bin/sh", .kind = Kind::Symlink}}),
         "the package's \"whiskly\" is not a regular file"},
        {"a folder", make_package({{.name = "whiskly", .content = "", .kind = Kind::Directory}}),
         "the package holds \"whiskly/\": it must hold only the file \"whiskly\""},
        {"nothing", make_package(std::vector<PackageEntry>{}), "the package holds no \"whiskly\""},
        {"not gzip", std::string("whiskly\0\0\0 plain bytes", 20), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Shell shell;
        shell.host.publish("1.0.3+5", c.package, shell.key.minisig_for_version(c.package, "1.0.3+5"));
        ASSERT_EQ(outcome(shell.call("native_update_check")), "ok 5");
        ASSERT_EQ(outcome(shell.call("native_update_download")), "ok null");
        const auto installed = shell.call("native_update_install");
        ASSERT_FALSE(installed);
        if (c.error) {
            EXPECT_EQ(installed.error(), c.error);
        }
        // Taken from the answer itself, so that the log is checked even where the case fixes no
        // message.
        EXPECT_THAT(log.lines(), Contains("WARN [native-update] install failed: " + installed.error()));
        EXPECT_EQ(read_text(shell.executable), "build 4");
        EXPECT_THAT(shell.backend.calls(), Not(Contains(::testing::StartsWith("restart"))));
    }
}

TEST(NativeUpdate, an_install_that_cannot_write_beside_the_executable_says_why) {
    Shell shell;
    // The folder "moved-away" is never created, so there is no place for the new file.
    auto gone = shell.home.path() / "moved-away" / "whiskly";
    // A second state with its own executable, so the commands are called as functions here. The
    // shell lends its app, host and key.
    NativeUpdate state({.settings = {.endpoint = shell.host.endpoint(), .public_key = shell.key.configured()},
                        .running_version = "1.0.2",
                        .executable = gone});
    shell.publish("1.0.3+5");
    ASSERT_EQ(outcome(native_update::native_update_check(state)), "ok 5");
    ASSERT_TRUE(native_update::native_update_download(*shell.app, state));
    const auto installed = native_update::native_update_install(*shell.app, state);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), HasSubstr(gone.parent_path().string()));
    EXPECT_THAT(installed.error(), HasSubstr("No such file or directory"));
}

TEST(NativeUpdate, an_executable_the_user_may_not_replace_is_left_to_the_package_manager) {
    // As a package installs it: /usr/bin/whiskly in a folder only root may write.
    Shell shell;
    const auto folder = shell.home.path() / "usr-bin";
    const auto installed = folder / "whiskly";
    // Putting a new file in place of an old one needs write permission on the folder, not on the
    // file, so the folder is made read-only below. The home is opened to others, so that an
    // ordinary user can reach the path at all.
    std::filesystem::create_directories(folder);
    write_file(installed, "build 4");
    ::chmod(installed.c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(shell.home.path().c_str(), 0755);
    NativeUpdate state({.settings = {.endpoint = shell.host.endpoint(), .public_key = shell.key.configured(),
                                     .build_number = 4},
                        .running_version = "1.0.2",
                        .executable = installed});
    shell.publish("1.0.3+5");
    // Check and download come before the fork: the child inherits the verified package in its copy
    // of the state and needs no host.
    ASSERT_EQ(outcome(native_update::native_update_check(state)), "ok 5");
    ASSERT_TRUE(native_update::native_update_download(*shell.app, state));

    // Root may write anywhere, so the install runs as an ordinary user ("nobody") when the
    // test runs as root, in a child process that reports the answer through a pipe.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    // The user change cannot be undone, so it happens in a child. Fork copies only the calling
    // thread, and the child must do no more than the install.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        // The group goes first, since after giving up root the process may no longer change it.
        // Exit code 3 tells the parent that the switch failed. _exit runs no destructors, so the
        // child does not tear down the objects and the temporary folder it shares with the parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        auto result = native_update::native_update_install(*shell.app, state);
        std::string text = result ? "installed" : result.error();
        (void)!::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    // The parent has closed its own write end, so read returns 0 once the child is gone. With that
    // end still open the loop would wait forever.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    ::close(answer[0]);
    int status = 0;
    // Waits only after the pipe is read to its end, so the child can never hang on a full pipe
    // while the parent waits for it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";

    EXPECT_EQ(said, installed.string() + " belongs to the system and cannot replace itself: update "
                                         "Whiskly through your package manager (for example apt)");
    EXPECT_EQ(read_text(installed), "build 4");
    EXPECT_THAT(shell.backend.calls(), Not(Contains(::testing::StartsWith("restart"))));
}

TEST(NativeUpdate, the_updater_needs_an_endpoint_a_key_and_https) {
    ReleaseKeyPair key;
    struct Case {
        std::string endpoint;
        std::string key;
        // Null means that it must fail with whatever message, an empty text that it must succeed,
        // and other text is the exact error.
        const char* error;
    };
    // Plain http passes only for the loopback address, which is what lets the other tests use a
    // local host. Nothing has to listen on port 9, because the updater is built but not asked to
    // check.
    for (const auto& c : {
             Case{"", key.configured(), "no release endpoint configured"},
             Case{"http://downloads.example.com/whiskly/desktop/latest.json", key.configured(),
                  "the release endpoint http://downloads.example.com/whiskly/desktop/latest.json is not an "
                  "https address"},
             Case{"https://downloads.example.com/whiskly/desktop/latest.json", "", nullptr},
             Case{"https://downloads.example.com/whiskly/desktop/latest.json", key.configured(), ""},
             Case{"http://127.0.0.1:9/whiskly/desktop/latest.json", key.configured(), ""},
         }) {
        SCOPED_TRACE(c.endpoint + " " + c.key);
        NativeUpdate state({.settings = {.endpoint = c.endpoint, .public_key = c.key},
                            .running_version = "1.0.2",
                            .executable = {}});
        auto updater = state.updater();
        if (!c.error) {
            EXPECT_FALSE(updater);
        } else if (!*c.error) {
            EXPECT_TRUE(updater) << updater.error();
        } else {
            EXPECT_EQ(updater ? "ok" : updater.error(), c.error);
        }
    }
}

TEST(NativeUpdate, a_package_over_the_size_cap_or_on_plain_http_elsewhere_is_not_downloaded) {
    ReleaseHost host;
    ReleaseKeyPair key;
    const std::string package = make_package(std::string(64 << 10, 'x'));
    host.publish("1.0.3+5", package, key.minisig_for_version(package, "1.0.3+5"));
    // Builds the updater directly to set a limit one byte below the package size. newer_than
    // accepts any release, so the build number plays no part.
    auto updater = native_update::Updater::build(
        {.endpoint = host.endpoint(),
         .public_key = key.configured(),
         .running_version = "1.0.2",
         .newer_than = [](std::string_view, const native_update::Release&) { return true; },
         .package_limit = package.size() - 1});
    ASSERT_TRUE(updater) << updater.error();
    auto release = updater->check();
    // Two levels: the check itself succeeded, and it found a release.
    ASSERT_TRUE(release && *release);
    // The message gives the limit in whole MiB, and this one is far below 1 MiB, so it reads 0.
    EXPECT_EQ(updater->download(**release, {}).error(), "the package is larger than 0 MiB");

    // Only the address differs from a release that is otherwise good. The https rule for the
    // endpoint holds for the package address too, which comes from the description.
    auto elsewhere = **release;
    elsewhere.url = "http://downloads.example.com/whiskly.tar.gz";
    EXPECT_EQ(updater->download(elsewhere, {}).error(),
              "the package address http://downloads.example.com/whiskly.tar.gz is not an https address");
}

TEST(NativeUpdate, a_release_key_reads_from_its_pub_file_text_in_base64) {
    ReleaseKeyPair key;
    const std::string configured = key.configured();
    // 152 characters are 38 groups of four, so the text behind them is 112 to 114 bytes long.
    EXPECT_EQ(configured.size(), 152u) << "a comment line and a key line of the standard key file";
    auto read = native_update::ReleaseKey::from_config(configured);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->key_id, key.key_id());
    // Good base64 whose text has no key line. The next one fails a step earlier, at the base64
    // itself.
    EXPECT_FALSE(native_update::ReleaseKey::from_config(support::base64_encode("just one line\n")));
    EXPECT_FALSE(native_update::ReleaseKey::from_config("not base64!"));
}

TEST(OpenExternal, opens_only_https_links_with_the_desktops_handler) {
    struct Case {
        const char* url;
        const char* expected;
    };
    Shell shell;
    for (const auto& c : {
             Case{"https://whiskly.example/download", "ok null"},
             Case{"http://whiskly.example/download", "error only https links"},
             Case{"HTTPS://whiskly.example/download", "error only https links"},
             Case{"Https://whiskly.example", "error only https links"},
             Case{"https:/", "error only https links"},
             Case{"", "error only https links"},
             Case{"file:///etc/passwd", "error only https links"},
         }) {
        SCOPED_TRACE(c.url);
        shell.backend.clear_calls();
        EXPECT_EQ(outcome(shell.call("open_external", {{"url", c.url}})), c.expected);
        // A refused link must not reach the desktop at all, and an accepted one is handed over
        // unchanged.
        if (std::string_view(c.expected) == "ok null") {
            EXPECT_THAT(shell.backend.calls(), ElementsAre(std::string("open_uri ") + c.url));
        } else {
            EXPECT_THAT(shell.backend.calls(), IsEmpty());
        }
    }
    // The desktop's own message comes back to the page as it is. A missing url, below, is an error
    // of the command's arguments and differs from an empty one.
    shell.backend.fail_open_uri("no application opens https addresses");
    EXPECT_EQ(outcome(shell.call("open_external", {{"url", "https://whiskly.example"}})),
              "error no application opens https addresses");
    EXPECT_EQ(outcome(shell.call("open_external")), "error command open_external missing required key url");
}

TEST(NativeUpdate, a_package_the_release_tool_signed_verifies_with_its_public_key_file) {
    TempDir dir;
    const auto key = dir.path() / "release.key", pub = dir.path() / "release.pub";
    const auto package = dir.path() / "whiskly.tar.gz";
    write_file(package, make_package("build 5"));
    // -W makes a key without a password, so the signing command below can run with no one to type
    // it.
    const std::string generate = "minisign -G -W -p '" + pub.string() + "' -s '" + key.string() + "' >/dev/null";
    const std::string sign = "minisign -S -s '" + key.string() + "' -m '" + package.string() +
                             "' -t 'version:1.0.3+5' </dev/null >/dev/null";
    ASSERT_EQ(std::system(generate.c_str()), 0) << "minisign is one of the build's tools";
    ASSERT_EQ(std::system(sign.c_str()), 0);

    auto release_key = native_update::ReleaseKey::from_config(support::base64_encode(read_text(pub)));
    ASSERT_TRUE(release_key) << release_key.error();
    // Without an output name minisign writes the signature beside the package, with .minisig added
    // to its full name.
    const std::string minisig = read_text(package.string() + ".minisig");
    // On success the answer is the trusted comment, given out only after the signatures hold, so
    // the version can be read from it.
    auto comment = native_update::verify_minisign(*release_key, read_text(package), minisig);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "version:1.0.3+5");
    EXPECT_TRUE(native_update::names_version(*comment, "1.0.3+5"));
    EXPECT_FALSE(native_update::names_version(*comment, "1.0.3+50"));
    // The same signature over other package bytes must fail, which shows that the success above
    // depends on the content.
    EXPECT_FALSE(native_update::verify_minisign(*release_key, make_package("build 6"), minisig));
}
