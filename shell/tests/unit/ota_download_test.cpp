// Downloading and staging an offered bundle from a loopback update service.

#include "ota/ota.hpp"
#include "support/fake_update_service.hpp"
#include "support/ota_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace whiskly;
using namespace whiskly::test_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// The contents used across these tests differ from one another, so each has its own content hash,
// and with it its own blob name and its own request count on the service.
const std::string created = "2026-12-01T10:00:00.000Z";
const std::string new_index = "<!doctype html><title>new</title>";
const std::string app_js = "console.log('app')";
const std::string new_css = "body { color: teal }";

// A store with a service, and one offered manifest at a time.
struct Store {
    // The order of these members matters. They are built from top to bottom, and the constructor
    // needs both service (for its settings) and home (for the launch) to make ota. Destruction
    // runs the other way, so this handle on the Ota is let go before the home and the service.
    FakeUpdateService service;
    OtaHome home;
    std::shared_ptr<ota::Ota> ota;

    // The tests of time and size caps pass their own limits; the others run with a
    // value-initialized ota::Limits.
    explicit Store(ota::Limits limits = {}) : ota(home.launch(service.settings(), limits)) {}

    // Runs the three steps in the order a download needs: the service offers, the check picks the
    // offer up, the download uses it. A failed check and an answer other than "update" both take
    // the early return, and its "check: " prefix keeps such a failure apart from the download
    // errors the tests compare with.
    platform::Result<std::string> offer_and_download(const nlohmann::json& manifest) {
        service.offer(manifest);
        if (auto checked = ota::ota_check(*ota); checked != "update")
            return std::unexpected("check: " + (checked ? *checked : checked.error()));
        return ota::ota_download(*ota, home.bundle());
    }
};

} // namespace

TEST(OtaDownload, fetches_only_what_is_neither_a_blob_nor_embedded_and_stages_it) {
    Store s;
    const auto app_hash = s.home.add_blob(app_js); // left by an earlier download
    const auto manifest = s.service.manifest("m1", created,
                                             {{"index.html", new_index},
                                              {"assets/logo.svg", embedded_logo},
                                              {"assets/app.js", app_js},
                                              {"assets/new.css", new_css}},
                                             42);
    LogCapture log;

    ASSERT_EQ(s.offer_and_download(manifest), "ready");

    // The first number counts the files of the bundle, the second those fetched: 4 less one
    // embedded and one existing blob gives 2.
    EXPECT_THAT(log.ota_lines(), ElementsAre("INFO [ota] staged m1 (4 files, 2 downloaded)"));
    // The embedded flag is true just for the logo. The blob left by the earlier download is
    // recorded like a fetched one, with false, since it too is read from the blob store.
    const ota::Update expected{
        .id = "m1",
        .created_at = created,
        .runtime_version = "1.0.2",
        .number = 42,
        .files = {{"index.html", {ota::content_hash(new_index), false}},
                  {"assets/logo.svg", {ota::content_hash(embedded_logo), true}},
                  {"assets/app.js", {app_hash, false}},
                  {"assets/new.css", {ota::content_hash(new_css), false}}}};
    // Staging fills pending and leaves current alone. The same record has to show both through the
    // home and through the running Ota, so the two views can't drift apart.
    EXPECT_EQ(s.home.state()->pending, expected);
    EXPECT_EQ(s.home.state()->current, std::nullopt);
    EXPECT_EQ(s.ota->saved().pending, expected);
    EXPECT_EQ(s.service.asset_requests(new_index), 1u);
    EXPECT_EQ(s.service.asset_requests(new_css), 1u);
    EXPECT_EQ(s.service.asset_requests(app_js), 0u);
    EXPECT_EQ(s.service.asset_requests(embedded_logo), 0u);
    EXPECT_EQ(s.home.blob(ota::content_hash(new_index)), new_index);
    EXPECT_EQ(s.home.blob(ota::content_hash(new_css)), new_css);
    EXPECT_EQ(s.home.blob_names(),
              (std::set<std::string>{app_hash, ota::content_hash(new_index), ota::content_hash(new_css)}))
        << "nothing written for the embedded file, and no temporary left";
    EXPECT_EQ(s.ota->running_update(), std::nullopt) << "staging serves nothing yet";

    // Offered again while pending: nothing travels a second time.
    log.clear();
    // The check must still answer "update" for a bundle that is already pending, or the helper
    // would return its "check: " error here. The download then finds three blobs and one embedded
    // file, hence 0 downloaded.
    ASSERT_EQ(s.offer_and_download(manifest), "ready");
    EXPECT_THAT(log.ota_lines(), ElementsAre("INFO [ota] staged m1 (4 files, 0 downloaded)"));
    EXPECT_EQ(s.service.asset_requests(new_index), 1u);
}

// An offer comes from a check and is consumed by the download that follows. Downloading before the
// first check and downloading again after a success give the same error, so a caller has to check
// anew before each download.
TEST(OtaDownload, the_offer_is_used_once) {
    Store s;
    EXPECT_EQ(ota::ota_download(*s.ota, s.home.bundle()), std::unexpected(std::string("nothing offered")));
    ASSERT_EQ(s.offer_and_download(s.service.manifest("m1", created, {{"index.html", new_index}})), "ready");
    LogCapture log;
    EXPECT_EQ(ota::ota_download(*s.ota, s.home.bundle()), std::unexpected(std::string("nothing offered")));
    EXPECT_THAT(log.ota_lines(), ElementsAre("WARN [ota] download failed: nothing offered"));
}

// One bad entry beside a good index.html is enough to refuse the bundle: nothing is staged and the
// bad entry's address is not requested.
TEST(OtaDownload, a_bad_key_or_hash_refuses_the_whole_bundle) {
    struct Case {
        std::string key;
        std::string hash;
        std::string error;
    };
    const auto good_hash = ota::content_hash("x");
    // The key cases carry a valid hash and the hash cases a valid key, so just one of the two can
    // be the cause. good_hash + "A" has 44 characters where a hash has 43. The error shows the key
    // in escaped form: the key a\b.js, with one backslash, appears in the message with two.
    for (const auto& c : {
             Case{"a//b.js", good_hash, R"(bad asset entry "a//b.js")"},
             Case{"./a.js", good_hash, R"(bad asset entry "./a.js")"},
             Case{"../a.js", good_hash, R"(bad asset entry "../a.js")"},
             Case{"/a.js", good_hash, R"(bad asset entry "/a.js")"},
             Case{"a\\b.js", good_hash, R"(bad asset entry "a\\b.js")"},
             Case{"", good_hash, R"(bad asset entry "")"},
             Case{"ok.js", good_hash + "A", R"(bad asset entry "ok.js")"},
             Case{"ok.js", "../../../../etc/passwd", R"(bad asset entry "ok.js")"},
         }) {
        SCOPED_TRACE(c.key + " " + c.hash);
        Store s;
        auto manifest = s.service.manifest("m1", created, {{"index.html", new_index}});
        // The entry is appended by hand because manifest() is given file contents, which leaves no
        // way to pass a malformed hash. Its url leads to the loopback server, so a request for it
        // would show up in the count below.
        manifest["assets"].push_back({{"key", c.key}, {"url", s.service.server().url("/assets/x")}, {"hash", c.hash}});
        LogCapture log;
        EXPECT_EQ(s.offer_and_download(manifest), std::unexpected(c.error));
        EXPECT_THAT(log.ota_lines(), ElementsAre("WARN [ota] download failed: " + c.error));
        EXPECT_EQ(s.home.state()->pending, std::nullopt);
        EXPECT_EQ(s.service.server().count("/assets/x"), 0u);
        // A refused download uses up the offer as well, so a retry without a new check finds
        // nothing.
        EXPECT_EQ(ota::ota_download(*s.ota, s.home.bundle()), std::unexpected(std::string("nothing offered")));
    }
}

// Covers a bundle with no files and one whose page has another name. Both manifests pass the
// check, since the helper's error would otherwise start with "check: "; the refusal comes from the
// download.
TEST(OtaDownload, a_bundle_without_an_index_page_is_refused) {
    for (const auto& files : {std::vector<BundleFile>{}, std::vector<BundleFile>{{"main.html", new_index}}}) {
        Store s;
        EXPECT_EQ(s.offer_and_download(s.service.manifest("m1", created, files)),
                  std::unexpected(std::string("update has no index.html")));
        EXPECT_EQ(s.home.state()->pending, std::nullopt);
    }
}

TEST(OtaDownload, files_of_one_content_share_one_blob_and_a_repeated_key_keeps_its_last_entry) {
    Store s;
    const auto manifest = s.service.manifest(
        "m1", created,
        {{"index.html", "first index"}, {"a.js", app_js}, {"b.js", app_js}, {"index.html", new_index}});
    LogCapture log;
    ASSERT_EQ(s.offer_and_download(manifest), "ready");
    EXPECT_THAT(log.ota_lines(), ElementsAre("INFO [ota] staged m1 (3 files, 3 downloaded)"));
    EXPECT_EQ(s.service.asset_requests(app_js), 1u);
    const auto files = s.home.state()->pending->files;
    EXPECT_EQ(files.at("a.js"), files.at("b.js"));
    // The last entry wins: the record holds the hash of new_index, not that of "first index".
    EXPECT_EQ(files.at("index.html").hash, ota::content_hash(new_index));
}

// Spoils the reply for app.js in four ways while index.html arrives intact. The error starts with
// the key of the asset at fault, and the same text is returned and logged.
TEST(OtaDownload, an_asset_that_cannot_be_had_whole_and_right_fails_with_its_key) {
    struct Case {
        const char* name;
        std::function<void(TestReply&)> change;
        std::string error;
        // Set for the transfer errors, where the transfer library's wording may be followed by
        // details that vary from run to run; just the start is compared then.
        bool prefix_only = false;
    };
    for (const auto& c : {
             Case{"error status", [](TestReply& r) { r = {.status = 404, .headers = {}, .body = "gone"}; },
                  "assets/app.js: the server answered with HTTP status 404"},
             Case{"other bytes", [](TestReply& r) { r.body += "!"; }, "assets/app.js: hash mismatch"},
             Case{"broken off", [](TestReply& r) { r.send = TestReply::Send::HalfBody; },
                  "assets/app.js: Transferred a partial file", true},
             Case{"no answer in time", [](TestReply& r) { r.send = TestReply::Send::Nothing; },
                  "assets/app.js: Timeout was reached", true},
         }) {
        SCOPED_TRACE(c.name);
        // The 500 ms limit lets the case without an answer end quickly. The size cap is 33 + 8 =
        // 41 bytes, well above the 19 bytes of app_js with its added "!", so "other bytes" fails
        // because of the changed content and not because it was cut.
        Store s({.asset_time = std::chrono::milliseconds(500), .asset_body = new_index.size() + 8});
        const auto bad = ota::content_hash(app_js);
        // The hook sees every asset request, so it picks out app.js by its hash and leaves the
        // reply for index.html as it is.
        s.service.on_asset([&](const std::string& hash, TestReply& reply) {
            if (hash == bad)
                c.change(reply);
        });
        LogCapture log;
        auto answer = s.offer_and_download(
            s.service.manifest("m1", created, {{"index.html", new_index}, {"assets/app.js", app_js}}));
        // This must stop the test on a success, because error() may not be called on a result that
        // holds a value.
        ASSERT_FALSE(answer);
        if (c.prefix_only)
            EXPECT_THAT(answer.error(), StartsWith(c.error));
        else
            EXPECT_EQ(answer.error(), c.error);
        EXPECT_THAT(log.ota_lines(), ElementsAre("WARN [ota] download failed: " + answer.error()));
        EXPECT_EQ(s.home.state()->pending, std::nullopt);
        // What arrived whole and right stays for a later download; nothing
        // was written for the failed asset.
        EXPECT_EQ(s.home.blob_names(), std::set<std::string>{ota::content_hash(new_index)});
    }
}

// Going over the cap is not an error of its own. With a cap of 999, a body of 1000 bytes is cut,
// and what is left no longer matches the hash in the manifest.
TEST(OtaDownload, an_asset_beyond_the_size_cap_is_cut_and_then_fails_its_hash) {
    const std::string big(1000, 'b');
    Store s({.asset_body = big.size() - 1});
    auto answer = s.offer_and_download(s.service.manifest("m1", created, {{"index.html", new_index}, {"big.bin", big}}));
    EXPECT_EQ(answer, std::unexpected(std::string("big.bin: hash mismatch")));

    // The cap is inclusive: a body of exactly 1000 bytes passes under a cap of 1000.
    Store whole({.asset_body = big.size()});
    EXPECT_EQ(whole.offer_and_download(whole.service.manifest("m1", created, {{"index.html", new_index}, {"big.bin", big}})),
              "ready");
}

// A blob that was just written belongs to no saved record until staging, so a collection may
// delete it. The download therefore has to look for its blobs once more before it stages, or
// pending would name a file that is gone.
TEST(OtaDownload, blobs_collected_while_it_ran_are_not_staged) {
    Store s;
    // A collection (an apply elsewhere) runs while the last asset is on the
    // network, after the first one was written.
    s.service.on_asset([&](const std::string& hash, TestReply&) {
        // The collection runs inside the service's reply while the download waits for that reply,
        // so the download must not hold a lock the collection needs during network time. app.js
        // comes before index.html both in the manifest and in key order, so its blob exists by
        // now.
        if (hash == ota::content_hash(new_index))
            s.ota->collect_garbage();
    });
    auto answer = s.offer_and_download(
        s.service.manifest("m1", created, {{"assets/app.js", app_js}, {"index.html", new_index}}));
    EXPECT_EQ(answer, std::unexpected(std::string("assets/app.js: blob removed before staging")));
    EXPECT_EQ(s.home.state()->pending, std::nullopt);
}

// Two threads fetch the same 3 MiB content and write the same blob name. Both must succeed, with
// one whole blob and no temporary file left behind.
TEST(OtaDownload, two_downloads_of_one_content_at_once_both_stage_it_whole) {
    Store s;
    const std::string big(3 << 20, 'z');
    const auto big_hash = ota::content_hash(big);
    // Hold the first request for the big file until the second download asks
    // for it too, then answer both at once.
    std::mutex mutex;
    std::condition_variable both;
    int asking = 0;
    s.service.on_asset([&](const std::string& hash, TestReply&) {
        if (hash != big_hash)
            return;
        std::unique_lock lock(mutex);
        ++asking;
        both.notify_all();
        // Waiting releases the mutex, so the second request can enter and raise the count to 2,
        // which then satisfies both waiters. The 20 second bound keeps the test from hanging if
        // the second request never comes.
        both.wait_for(lock, std::chrono::seconds(20), [&] { return asking >= 2; });
    });
    const auto manifest = s.service.manifest("m1", created, {{"index.html", new_index}, {"big.bin", big}});
    s.service.offer(manifest);

    ASSERT_EQ(ota::ota_check(*s.ota), "update");
    platform::Result<std::string> first, second;
    std::thread one([&] { first = s.ota->download(s.home.bundle()); });
    {
        std::unique_lock lock(mutex);
        // Once the big file is asked for, the first download has already taken its offer. Only
        // then does the second check put up a new one; an earlier check could leave both threads
        // competing for a single offer.
        ASSERT_TRUE(both.wait_for(lock, std::chrono::seconds(20), [&] { return asking >= 1; }));
    }
    ASSERT_EQ(ota::ota_check(*s.ota), "update");
    std::thread two([&] { second = s.ota->download(s.home.bundle()); });
    // first and second are plain variables written by the threads, so they may be read only after
    // both joins.
    one.join();
    two.join();

    EXPECT_EQ(first, "ready");
    EXPECT_EQ(second, "ready");
    // Two requests prove that the downloads really overlapped: had the first finished earlier, the
    // second would have found the blob and asked for nothing.
    EXPECT_EQ(s.service.asset_requests(big), 2u);
    EXPECT_EQ(s.home.blob_names(), (std::set<std::string>{ota::content_hash(new_index), big_hash}));
    // Hashing the stored bytes again would reveal a blob that is cut short or mixed from both
    // writers, which its name alone would not.
    EXPECT_EQ(ota::content_hash(s.home.blob(big_hash)), big_hash);
    EXPECT_EQ(s.home.state()->pending->files.at("big.bin").hash, big_hash);
}
