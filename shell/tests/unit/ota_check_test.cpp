// The manifest check against a loopback update service.

#include "ota/ota.hpp"
#include "support/fake_update_service.hpp"
#include "support/ota_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace whiskly;
using namespace whiskly::test_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;
using ::testing::StartsWith;

namespace {

// The blob every update of these tests refers to.
const std::string index_bytes = "index";
// Made with the same function that names the blobs, so a blob added from index_bytes is found
// under this hash.
const std::string index_hash = ota::content_hash(index_bytes);

// All updates built here share one blob, so a single add_blob(index_bytes) is enough for any
// number of them, whatever their ids.
ota::Update update(const std::string& id, std::optional<uint64_t> number = 3) {
    return ota::Update{.id = id,
                       .created_at = "2026-12-01T10:00:00.000Z",
                       .runtime_version = "1.0.2",
                       .number = number,
                       .files = {{"index.html", {index_hash, false}}}};
}

// Leaves out what the HTTP client adds by itself, and keeps order and duplicates so that a test
// can check the exact sequence. The prefix is compared in lower case, so a header sent in another
// case would be missed.
std::vector<std::pair<std::string, std::string>> ota_headers(const TestRequest& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& header : request.headers)
        if (header.first.starts_with("x-ota-"))
            out.push_back(header);
    return out;
}

// Neither file is an embedded asset by its content here, so a download has something to fetch.
std::vector<BundleFile> small_bundle() {
    return {{"index.html", "<!doctype html><title>new</title>"}, {"assets/app.js", "console.log(1)"}};
}

} // namespace

// Two launches with one check each: the first has no saved id and no update, the second has both,
// so the two requests show which headers depend on the state.
TEST(OtaCheck, sends_the_identifying_headers_in_order_and_keeps_the_installation_id) {
    FakeUpdateService service;
    OtaHome home;
    auto ota = home.launch(service.settings());
    ASSERT_EQ(home.state()->installation_id, "") << "assigned by the first check, not by a launch";

    ASSERT_EQ(ota::ota_check(*ota), "no-update");
    // Read back from the file, so the id sent in the request below must be the one that was saved.
    const std::string id = home.state()->installation_id;
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    auto requests = service.server().requests();
    // Stops the test here if the count is wrong, because the next lines index into the list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/ota/godot-manifest");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_THAT(ota_headers(requests[0]),
                ElementsAre(Pair("x-ota-app-slug", "whiskly"), Pair("x-ota-platform", "desktop"),
                            Pair("x-ota-runtime-version", "1.0.2"), Pair("x-ota-channel", "production"),
                            Pair("x-ota-installation-id", id)));

    // The next launch has a current update and the same identifier.
    auto saved = *home.state();
    // Edits a copy of the saved state, which keeps the new id, and gives the next launch a current
    // update without going through a download.
    saved.current = update("u-current");
    home.write_state(saved);
    home.add_blob(index_bytes);
    // The version now carries a build suffix, but the header below still says 1.0.2: what follows
    // the plus sign is not part of the runtime version.
    ota = home.launch(service.settings(), {}, "1.0.2+build.9");
    ASSERT_EQ(ota::ota_check(*ota), "no-update");
    requests = service.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    // The service has recorded both requests, so the second is at index 1. The current id comes
    // last, and only when there is a current update.
    EXPECT_THAT(ota_headers(requests[1]),
                ElementsAre(Pair("x-ota-app-slug", "whiskly"), Pair("x-ota-platform", "desktop"),
                            Pair("x-ota-runtime-version", "1.0.2"), Pair("x-ota-channel", "production"),
                            Pair("x-ota-installation-id", id), Pair("x-ota-current-id", "u-current")));
    EXPECT_EQ(home.state()->installation_id, id);
}

// Every case gets its own home and must leave the same traces: an error, one warning with the same
// text, an untouched state file and nothing to download.
TEST(OtaCheck, every_refusal_names_its_cause_and_changes_nothing) {
    FakeUpdateService service;
    // Dumped once and reused, because the signature covers the exact bytes of the body and not the
    // JSON they stand for.
    const auto good = service.manifest("m1", "2026-12-01T10:00:00.000Z", small_bundle()).dump();
    // Gives a reply whose signature fits its body, so a refusal comes from the key or from what
    // the body says.
    const auto signed_by = [](const std::string& body, const std::string& key) {
        return TestReply{.status = 200,
                         .headers = {{"x-ota-status", "update"}, {"x-ota-signature", signature_header(body, key)}},
                         .body = body};
    };
    // Keeps the valid body and varies only the header, so a refusal comes from the signature's
    // form or value.
    const auto with_signature = [&](std::string header) {
        return TestReply{.status = 200,
                         .headers = {{"x-ota-status", "update"}, {"x-ota-signature", std::move(header)}},
                         .body = good};
    };
    // Signed in full, but longer than the 4 MiB that are read.
    const std::string huge = good.substr(0, good.size() - 1) + ",\"padding\":\"" + std::string(4 << 20, 'p') + "\"}";
    // Valid and properly signed in every other way, so only the comparison of runtimes can refuse
    // it.
    auto foreign_runtime = service.manifest("m2", "2026-12-01T10:00:00.000Z", small_bundle(), 1, "2.0.0").dump();

    // prefix_only is for messages that end in text from the HTTP, JSON or key library, which may
    // change between library releases. Settings left at their default mean those of the fake
    // service.
    struct Case {
        const char* name;
        TestReply reply;
        std::string error;
        bool prefix_only = false;
        ota::Settings settings = {};
    };
    // The cases also show the order of the checks. A 500 is refused although its status header
    // says update, and a broken body is refused even for no-update, so the body is read before the
    // status counts. "abc" has 3 characters and fails on length; "-_-_" has 4, passes that test
    // and fails at offset 0, as "-" is not in the standard alphabet.
    std::vector<Case> cases = {
        {"error status", {.status = 500, .headers = {{"x-ota-status", "update"}}, .body = "down"},
         "manifest request: the server answered with HTTP status 500"},
        {"no answer in time", {.status = 200, .headers = {}, .body = "", .send = TestReply::Send::Nothing},
         "manifest request: Timeout was reached", true},
        {"broken body, even for no-update",
         {.status = 200, .headers = {{"x-ota-status", "no-update"}}, .body = std::string(1000, 'x'),
          .send = TestReply::Send::HalfBody},
         "manifest body: Transferred a partial file", true},
        {"unknown status", {.status = 200, .headers = {{"x-ota-status", "maybe"}}, .body = ""},
         "unexpected x-ota-status \"maybe\""},
        {"missing status", {.status = 200, .headers = {}, .body = good}, "unexpected x-ota-status \"\""},
        {"status with a quote", {.status = 200, .headers = {{"x-ota-status", "up\"date"}}, .body = ""},
         "unexpected x-ota-status \"up\\\"date\""},
        {"no signature", {.status = 200, .headers = {{"x-ota-status", "update"}}, .body = good},
         "server sent no signature"},
        {"no sig entry", with_signature("keyid=\"main\", alg=rsa-sha256"), "malformed x-ota-signature header"},
        {"sig entry with spaces around its name", with_signature("sig = \"abc\""),
         "malformed x-ota-signature header"},
        {"bad base64", with_signature("sig=\"abc\""), "signature base64: invalid length 3, not a multiple of 4"},
        {"base64url instead of base64", with_signature("sig=\"-_-_\""), "signature base64: invalid symbol at offset 0"},
        {"empty signature", with_signature("sig=\"\""), "signature: the signature is empty"},
        {"someone else's key", signed_by(good, "ota-stranger"), "manifest signature verification failed"},
        {"signature of another body", with_signature(signature_header(good + " ")),
         "manifest signature verification failed"},
        {"signature cut short", with_signature("sig=\"" + support::base64_encode(sign(good, test_key("ota", true)).substr(0, 255)) + "\""),
         "manifest signature verification failed"},
        {"body beyond 4 MiB", signed_by(huge, "ota"), "manifest signature verification failed"},
        {"signed but not a manifest", signed_by(R"({"id":"m1"})", "ota"), "manifest JSON: missing createdAt"},
        {"signed but not JSON", signed_by("<html>", "ota"), "manifest JSON: [json.exception.parse_error.101]", true},
        {"another runtime", signed_by(foreign_runtime, "ota"), "manifest runtime 2.0.0 \u2260 1.0.2"},
        {"a broken build key", signed_by(good, "ota"), "public key: ", true,
         {.base_url = service.base_url(), .public_key_pem = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}},
    };

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtaHome home;
        // The pending update gives the refusal something to damage. The launch below makes it
        // current before the check runs.
        ota::Saved before{.installation_id = "0123456789abcdef0123456789abcdef",
                          .current = std::nullopt,
                          .pending = update("p"),
                          .boot_attempts = 0};
        home.write_state(before);
        home.add_blob(index_bytes);
        auto settings = c.settings.base_url.empty() ? service.settings() : c.settings;
        // The short limit keeps the case in which the server never answers from holding up the
        // test; that case must end in a timeout.
        auto ota = home.launch(settings, {.manifest_time = std::chrono::milliseconds(300)});
        // Taken after the launch, which has already moved the pending update and raised the count,
        // so comparing with the state written above would fail.
        const auto state_before = home.state_text();
        service.answer_manifest_with(c.reply);
        LogCapture log;

        auto answer = ota::ota_check(*ota);

        // The answer is streamed only if the assertion fails, and then it holds a value, so
        // reading it is valid.
        ASSERT_FALSE(answer) << *answer;
        if (c.prefix_only)
            EXPECT_THAT(answer.error(), StartsWith(c.error));
        else
            EXPECT_EQ(answer.error(), c.error);
        EXPECT_THAT(log.ota_lines(), ElementsAre("WARN [ota] check failed: " + answer.error()));
        EXPECT_EQ(home.state_text(), state_before);
        // A refused manifest must not leave an offer behind, or a later download would stage it.
        EXPECT_EQ(ota->download(home.bundle()), std::unexpected(std::string("nothing offered")));
    }
}

TEST(OtaCheck, refuses_when_the_service_cannot_be_reached) {
    OtaHome home;
    ota::Settings settings;
    {
        // The service exists only long enough to supply its settings. Once the block ends nothing
        // listens on its port, so the connection is refused instead of timing out.
        FakeUpdateService gone;
        settings = gone.settings();
    }
    auto ota = home.launch(settings);
    auto answer = ota::ota_check(*ota);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith("manifest request: Couldn't connect to server"));
}

// Spaces before and after an entry are allowed, but the refused cases above show that spaces
// around the equals sign are not. The header name is in mixed case, as HTTP header names ignore
// case.
TEST(OtaCheck, accepts_a_spaced_quoted_sig_entry_after_another_entry) {
    FakeUpdateService service;
    OtaHome home;
    auto ota = home.launch(service.settings());
    const auto body = service.manifest("m1", "2026-12-01T10:00:00.000Z", small_bundle()).dump();
    const auto signature = support::base64_encode(sign(body, test_key("ota", true)));
    service.answer_manifest_with({.status = 200,
                                  .headers = {{"x-ota-status", "update"},
                                              {"X-Ota-Signature", "keyid=\"main\",   sig=\"" + signature + "\"  "}},
                                  .body = body});
    EXPECT_EQ(ota::ota_check(*ota), "update");
    // Goes on to the download to show that the accepted manifest really became the offer.
    EXPECT_EQ(ota->download(home.bundle()), "ready");
    EXPECT_EQ(home.state()->pending->id, "m1");
}

TEST(OtaCheck, answers_disabled_without_any_traffic_when_off) {
    FakeUpdateService service;
    OtaHome home;
    auto no_service = home.launch({.base_url = "", .public_key_pem = test_key("ota", false)});
    EXPECT_EQ(ota::ota_check(*no_service), "disabled");

    // These settings work in the other tests, so only the switch can cause the answer here.
    auto switched_off = home.launch(service.settings());
    switched_off->set_enabled(false);
    EXPECT_EQ(ota::ota_check(*switched_off), "disabled");

    // Checked after both variants, so neither may have sent a request. The unassigned id below
    // shows that the check stops before it creates one.
    EXPECT_THAT(service.server().requests(), IsEmpty());
    EXPECT_EQ(home.state()->installation_id, "");
}

// An offer is compared with the current update only. m1 is offered again while it is pending, and
// turns into no-update once apply() has made it current.
TEST(OtaCheck, the_current_update_is_no_update_but_a_pending_one_is_offered_again) {
    FakeUpdateService service;
    OtaHome home;
    auto ota = home.launch(service.settings());
    const auto manifest = service.manifest("m1", "2026-12-01T10:00:00.000Z", small_bundle());
    service.offer(manifest);
    ASSERT_EQ(ota::ota_check(*ota), "update");
    ASSERT_EQ(ota->download(home.bundle()), "ready");
    EXPECT_EQ(ota::ota_check(*ota), "update") << "pending, not yet current";

    ASSERT_TRUE(ota->apply());
    // Same id with other files and another time: still the one already running.
    auto changed = service.manifest("m1", "2027-01-01T00:00:00.000Z", {{"index.html", "other"}});
    // Only the id decides: new content under the id m1 is not picked up by an installation that
    // already runs m1.
    service.offer(changed);
    EXPECT_EQ(ota::ota_check(*ota), "no-update");
}

// The limit lies at a whole second, as it does at launch: 12.999 is too old, while 13.000 and
// 13.999 both pass. If the two checks differed, an update could be offered here and dropped at the
// next launch.
TEST(OtaCheck, an_update_older_than_the_embedded_build_is_not_offered) {
    struct Case {
        std::string created_at;
        std::string answer;
        std::vector<std::string> lines;
    };
    for (const auto& c : {
             Case{"2026-11-28T16:36:12.999Z", "no-update",
                  {"INFO [ota] offered update predates this build; staying on embedded"}},
             Case{"2026-11-28T16:36:13.000Z", "update", {}},
             Case{"2026-11-28T16:36:13.999Z", "update", {}},
         }) {
        SCOPED_TRACE(c.created_at);
        FakeUpdateService service;
        OtaHome home;
        auto ota = home.launch(service.settings());
        // The times in the cases only make sense against this build stamp, so a different one
        // stops the test.
        ASSERT_EQ(ota->build_stamp(), stamp);
        service.offer(service.manifest("m1", c.created_at, small_bundle()));
        LogCapture log;
        EXPECT_EQ(ota::ota_check(*ota), c.answer);
        EXPECT_EQ(log.ota_lines(), c.lines);
    }
}

// Builds up the fullest situation, with u2 current and running and m3 pending, and then rolls
// back. The saved state is cleared at once, but the page being served must not lose its files
// before the next apply.
TEST(OtaCheck, a_rollback_directive_forgets_both_updates_but_keeps_serving_until_applied) {
    FakeUpdateService service;
    OtaHome home;
    // Shared by u1 and u2, so the collection in the second launch, which drops u1, still keeps it.
    const auto blob = home.add_blob(index_bytes);
    home.write_state({.installation_id = "0123456789abcdef0123456789abcdef",
                      .current = std::nullopt,
                      .pending = update("u1"),
                      .boot_attempts = 0});
    auto ota = home.launch(service.settings()); // activates u1
    ASSERT_EQ(ota->running_update()->id, "u1");
    auto saved = *home.state();
    saved.pending = update("u2");
    home.write_state(saved);
    // This launch moves u2 from pending to current and replaces u1, leaving the pending slot free
    // for m3.
    ota = home.launch(service.settings());
    ASSERT_EQ(ota->running_update()->id, "u2");
    // A pending update staged meanwhile.
    service.offer(service.manifest("m3", "2026-12-01T10:00:00.000Z", small_bundle()));
    ASSERT_EQ(ota::ota_check(*ota), "update");
    ASSERT_EQ(ota->download(home.bundle()), "ready");

    service.answer_manifest_with({.status = 200, .headers = {{"x-ota-status", "rollback"}}, .body = "ignored"});
    LogCapture log;
    EXPECT_EQ(ota::ota_check(*ota), "rollback");
    EXPECT_THAT(log.ota_lines(), ElementsAre("INFO [ota] server rollback directive"));
    // Both slots are empty and the count, which the launch had raised to 1, is back at 0. The
    // installation id survives a rollback.
    EXPECT_EQ(home.state(), (ota::Saved{.installation_id = "0123456789abcdef0123456789abcdef",
                                        .current = std::nullopt,
                                        .pending = std::nullopt,
                                        .boot_attempts = 0}));
    EXPECT_EQ(ota->running_update()->id, "u2") << "served until the next activation";
    // No saved slot refers to this blob any more, but u2 is still being served from it, so
    // collecting it now would break requests.
    EXPECT_EQ(home.blob(blob), index_bytes);

    // With nothing current or pending, apply goes back to the embedded bundle. Only now may the
    // blobs of u2 and the staged m3 be collected.
    ASSERT_TRUE(ota->apply());
    EXPECT_EQ(ota->running_update(), std::nullopt);
    EXPECT_THAT(home.blob_names(), IsEmpty());

    // Nothing left to roll back: no-update, silently.
    log.clear();
    EXPECT_EQ(ota::ota_check(*ota), "no-update");
    EXPECT_THAT(log.ota_lines(), IsEmpty());
}

// The answer depends on whether there was a current update, the clean-up does not: the page hears
// no-update because what it runs stays the same, yet the staged m1 must not be activated later.
TEST(OtaCheck, a_rollback_without_a_current_update_still_drops_the_pending_one) {
    FakeUpdateService service;
    OtaHome home;
    auto ota = home.launch(service.settings());
    service.offer(service.manifest("m1", "2026-12-01T10:00:00.000Z", small_bundle()));
    ASSERT_EQ(ota::ota_check(*ota), "update");
    ASSERT_EQ(ota->download(home.bundle()), "ready");
    // Proves that there is a pending update to drop, as the last check would otherwise pass
    // without the rollback doing anything.
    ASSERT_TRUE(home.state()->pending);

    service.answer_manifest_with({.status = 200, .headers = {{"x-ota-status", "rollback"}}, .body = ""});
    EXPECT_EQ(ota::ota_check(*ota), "no-update");
    EXPECT_EQ(home.state()->pending, std::nullopt);
}
