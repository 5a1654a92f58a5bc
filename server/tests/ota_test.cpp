// The update service for the desktop shells: which entry a shell is offered,
// the signature over the bytes it receives, the files it then fetches by
// hash, and publishing bundles and rollback directives. Runs against
// whichever database the test run names.

#include "ota/publish.hpp"
#include "ota/rules.hpp"
#include "support/crypto.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

using Files = std::map<std::string, std::string>; // path in the bundle -> bytes

// What the web app's desktop build writes, in small: an index, the build
// stamp, a script, and an image whose bytes are not text.
Files web_build(const std::string& built_at, const std::string& script = "console.log('cat')") {
    // The stamp and the script can be varied, so that two builds differ in just the files a test
    // needs. The image is built with an explicit length of 12: it contains zero bytes, and without
    // the count the text would end at the first one, after eight.
    return {
        {"index.html", "<!doctype html><script src=\"/assets/app.js\"></script>"},
        {"ota-build.json", R"({"builtAt":")" + built_at + R"("})"},
        {"assets/app.js", script},
        {"assets/cat.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\xff", 12)},
    };
}

// Lays the map out as a folder. Keys may contain slashes, so the parent folders are made first;
// for a key without one that is `dir` itself, which may exist already.
void write_files(const std::filesystem::path& dir, const Files& files) {
    for (const auto& [key, bytes] : files) {
        const auto file = dir / key;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
}

// Publishes into the test server's own database, through a second
// connection as `publish-bundle` would from another process.
class Publisher {
public:
    // Failures are recorded with ADD_FAILURE in this class, because the ASSERT macros return
    // without a value and can't be used in a constructor or in a function with a result.
    explicit Publisher(const TestServer& server) {
        auto opened = server.database().open();
        if (!opened)
            ADD_FAILURE() << opened.error();
        else
            storage_ = std::move(*opened);
    }

    // Writes the files to a temporary folder and reads them back with read_bundle, so the tests
    // take the path from folder to database and don't hand over a bundle made in memory. On a
    // failure the test is marked failed and an empty result comes back.
    ota::Published bundle(const Files& files, const std::string& runtime_version = "1.0.2",
                          const std::string& channel = "production") {
        TempDir dir;
        write_files(dir.path(), files);
        const auto read = ota::read_bundle(dir.path());
        if (!read) {
            ADD_FAILURE() << read.error();
            return {};
        }
        auto published = ota::publish_bundle(*storage_, *read, runtime_version, channel, 1000);
        if (!published) {
            ADD_FAILURE() << published.error();
            return {};
        }
        return *published;
    }

    // Adds a directive instead of a bundle, so it needs no files. It takes a number in the same
    // sequence that bundles use.
    ota::Published rollback(const std::string& runtime_version, const std::string& channel) {
        auto published = ota::publish_rollback(*storage_, runtime_version, channel, 1000);
        if (!published) {
            ADD_FAILURE() << published.error();
            return {};
        }
        return *published;
    }

    storage::Storage& storage() { return *storage_; }

private:
    std::unique_ptr<storage::Storage> storage_;
};

// What a shell says about itself. The defaults describe one still on its embedded bundle, with no
// current id. Cases name only the fields they change, and designated initializers must keep the
// order declared here.
struct Ask {
    std::string runtime_version = "1.0.2";
    std::string channel = "production";
    std::optional<std::string> current_id{};
    std::string slug = "whiskly";
    std::string platform = "desktop";
};

// The headers a shell sends, in its order.
Headers shell_headers(const Ask& ask) {
    Headers headers = {{"x-ota-app-slug", ask.slug},
                       {"x-ota-platform", ask.platform},
                       {"x-ota-runtime-version", ask.runtime_version},
                       {"x-ota-channel", ask.channel},
                       {"x-ota-installation-id", "0123456789abcdef0123456789abcdef"}};
    // Left out altogether, not sent empty, when the shell has no update yet.
    if (ask.current_id)
        headers.emplace_back("x-ota-current-id", *ask.current_id);
    return headers;
}

// No body and no token go with the request; the headers are all the service learns about the
// shell.
HttpReply check(const TestServer& server, const Ask& ask) {
    return server.call("GET", "/ota/godot-manifest", std::nullopt, "", shell_headers(ask));
}

// The value of the `sig` entry, as a shell reads it from the header the
// service sends.
std::string signature_of(const HttpReply& reply) {
    // The header must be exactly one entry, sig="...", with nothing before or after it. Any other
    // shape gives an empty text, which then fails verification.
    const std::string header = reply.header("x-ota-signature");
    constexpr std::string_view start = "sig=\"";
    if (!header.starts_with(start) || !header.ends_with('"'))
        return {};
    return header.substr(start.size(), header.size() - start.size() - 1);
}

std::optional<std::string> base64_decoded(const std::string& text) {
    // Four characters decode to three bytes, so a buffer as long as the text is more than enough.
    std::string bytes(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || text.size() % 4 != 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes.
    size_t size = static_cast<size_t>(n);
    // Takes one byte off for each "=" at the end. A signature of 344 characters decodes to 258
    // bytes, and its two padding signs bring that to 256.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;
    bytes.resize(size);
    return bytes;
}

// Verifies as a shell does: RSASSA-PKCS1-v1_5 with SHA-256, with the public
// key as PEM SubjectPublicKeyInfo.
bool verifies(const std::string& public_pem, std::string_view body, std::string_view signature) {
    // The BIO reads the text in place and makes no copy, so `public_pem` has to outlive it.
    BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL returns 0 for a signature that doesn't match and may return
    // a negative number for other errors, which would count as true. An RSA key uses PKCS1-v1_5
    // padding unless told otherwise.
    const bool ok =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(body.data()),
                         body.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

TEST(Ota, a_shell_is_offered_the_newest_entry_for_its_runtime_and_channel) {
    TestServer server({.ota = true});
    Publisher publish(server);
    // The order of these calls matters, as the newest entry decides what is offered. Each build
    // has its own time stamp, so no two bundles have the same contents.
    const auto first = publish.bundle(web_build("2026-11-28T16:36:13.012Z"));
    const auto newer = publish.bundle(web_build("2026-11-29T09:00:00.000Z", "console.log('newer')"));
    const auto other_runtime = publish.bundle(web_build("2026-11-29T10:00:00.000Z"), "1.0.3");
    const auto beta = publish.bundle(web_build("2026-11-29T11:00:00.000Z"), "1.0.2", "beta");
    publish.bundle(web_build("2026-11-29T12:00:00.000Z"), "1.0.2", "staging");
    publish.rollback("1.0.2", "staging");
    publish.rollback("1.0.2", "canary");
    const auto after_rollback =
        publish.bundle(web_build("2026-11-29T13:00:00.000Z"), "1.0.2", "canary");
    // Numbers count every entry of the app on its platform.
    EXPECT_EQ(first.entry.number, 1);
    EXPECT_EQ(newer.entry.number, 2);
    // The entries in order: two for 1.0.2 on production, then 1.0.3, beta, a bundle and a rollback
    // on staging, a rollback on canary, and this one as the eighth. Neither a channel nor a
    // runtime version starts a count of its own, and rollbacks are counted too.
    EXPECT_EQ(after_rollback.entry.number, 8);

    struct Case {
        const char* name;
        Ask ask;
        const char* status;
        // Points at one of the results above, and is null when the answer must carry no manifest.
        const ota::Published* offered; // for "update"
    };
    // Staging has a bundle followed by a rollback and answers "rollback"; canary has them the
    // other way round and offers the bundle. An id that matches the newest entry gives
    // "no-update", while an older id or none gives the update. Another slug or platform sees none
    // of these entries.
    const Case cases[] = {
        {"nothing published for the runtime", {.runtime_version = "9.9.9"}, "no-update", nullptr},
        {"a shell on the embedded bundle", {}, "update", &newer},
        {"a shell on an older update", {.current_id = first.entry.id}, "update", &newer},
        {"a shell on the newest", {.current_id = newer.entry.id}, "no-update", nullptr},
        {"another runtime version", {.runtime_version = "1.0.3"}, "update", &other_runtime},
        {"another channel", {.channel = "beta"}, "update", &beta},
        {"a rollback directive", {.channel = "staging", .current_id = first.entry.id}, "rollback",
         nullptr},
        {"a bundle after a rollback directive", {.channel = "canary"}, "update", &after_rollback},
        {"a channel nothing was published on", {.channel = "nightly"}, "no-update", nullptr},
        {"another app", {.slug = "other"}, "no-update", nullptr},
        {"another platform", {.platform = "mobile"}, "no-update", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = check(server, c.ask);
        // Every outcome is a 200, and the status header tells them apart.
        ASSERT_EQ(reply.status, 200u) << reply.body << reply.failure;
        EXPECT_EQ(reply.header("x-ota-status"), c.status);
        // A stored answer would hide a bundle or a rollback published since.
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        // Without an update there is neither a signature nor a body, so nothing further can be
        // checked.
        if (!c.offered) {
            EXPECT_FALSE(reply.has_header("x-ota-signature"));
            EXPECT_EQ(reply.body, "");
            continue;
        }
        const auto manifest = reply.json();
        ASSERT_TRUE(manifest.is_object()) << reply.body;
        EXPECT_EQ(manifest["id"], c.offered->entry.id);
        EXPECT_EQ(manifest["runtimeVersion"], c.offered->entry.runtime_version);
        EXPECT_EQ(manifest["extra"]["otaNumber"], c.offered->entry.number);
        // Verified over the raw body, not over the parsed manifest: writing the JSON out again
        // could change its bytes. A signature that can't be decoded becomes an empty one, which
        // fails.
        EXPECT_TRUE(verifies(test_ota_key().public_pem(), reply.body,
                             base64_decoded(signature_of(reply)).value_or("")));
    }
}

TEST(Ota, a_check_without_every_header_a_shell_sends_is_a_bad_request) {
    TestServer server({.ota = true});
    // With a bundle in place a complete check would get an update, so the 400s below can only come
    // from the headers.
    Publisher(server).bundle(web_build("2026-11-28T16:36:13.012Z"));
    // The current id is not in this list, because a shell without an update doesn't send one.
    for (const char* left_out : {"x-ota-app-slug", "x-ota-platform", "x-ota-runtime-version",
                                 "x-ota-channel", "x-ota-installation-id"}) {
        SCOPED_TRACE(left_out);
        Headers headers;
        for (const auto& header : shell_headers({}))
            if (header.first != left_out)
                headers.push_back(header);
        const auto reply = server.call("GET", "/ota/godot-manifest", std::nullopt, "", headers);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.error(), "BAD_REQUEST");
        // The message has to name the header that is missing, so an answer that only says "bad
        // request" isn't enough.
        EXPECT_NE(reply.json()["message"].get<std::string>().find(left_out), std::string::npos);
        EXPECT_FALSE(reply.has_header("x-ota-status"));
    }
    // Texts a shell never sends are refused before they reach the database.
    for (const std::string& runtime_version : {std::string("1.0\xff"), std::string(201, '1')}) {
        // The first text isn't valid UTF-8. The second is plain digits, but 201 of them, which is
        // too long.
        const auto reply = check(server, {.runtime_version = runtime_version});
        EXPECT_EQ(reply.status, 400u) << reply.body;
    }
}

TEST(Ota, the_signature_verifies_over_the_body_as_received_and_every_asset_is_there) {
    TestServer server({.ota = true});
    Files files = web_build("2026-11-28T16:36:13.012Z");
    // Two awkward files join the four usual ones: an empty one, and one with a space in its name
    // and a zero byte in its contents. Both must appear in the manifest and come back unchanged.
    files["assets/empty.txt"] = "";
    files["fonts/nunito latin.woff2"] = std::string("wOF2\0\x01\xfe", 7);
    const auto published = Publisher(server).bundle(files);

    const auto reply = check(server, {});
    ASSERT_EQ(reply.header("x-ota-status"), "update") << reply.body;
    const std::string sig = signature_of(reply);
    // 256 bytes make 86 groups of four base64 characters, 344 in all with the padding. That is the
    // signature length of a 2048-bit RSA key.
    ASSERT_EQ(sig.size(), 344u) << reply.header("x-ota-signature");
    const auto signature = base64_decoded(sig);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 256u);

    const std::string public_pem = test_ota_key().public_pem();
    // The size of a 2048-bit RSA public key as PEM: 392 base64 characters on seven lines are 399
    // bytes with the line ends, and the BEGIN and END lines add 27 and 25.
    EXPECT_EQ(public_pem.size(), 451u);
    EXPECT_TRUE(verifies(public_pem, reply.body, *signature));
    // The check above is not one that passes whatever it is given.
    std::string altered = reply.body;
    // Flips one bit in the middle of the body. The next check adds a single space at the end,
    // which would leave the JSON's meaning the same and must still break the signature.
    altered[altered.size() / 2] ^= 1;
    EXPECT_FALSE(verifies(public_pem, altered, *signature));
    EXPECT_FALSE(verifies(public_pem, reply.body + " ", *signature));

    const auto manifest = reply.json();
    EXPECT_EQ(manifest["id"], published.entry.id);
    // The time from the bundle's build stamp, not the time of publishing.
    EXPECT_EQ(manifest["createdAt"], "2026-11-28T16:36:13.012Z");
    EXPECT_EQ(manifest["runtimeVersion"], "1.0.2");
    EXPECT_EQ(manifest["extra"]["otaNumber"], 1);
    // An ASSERT, because the loop below moves `expected` along once per asset and must not run
    // past the end of the map.
    ASSERT_EQ(manifest["assets"].size(), files.size());
    auto expected = files.begin(); // the map's order is the bytewise order of the keys
    for (const auto& asset : manifest["assets"]) {
        const std::string key = asset["key"], hash = asset["hash"], url = asset["url"];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, expected->first);
        EXPECT_EQ(hash, ota::content_hash(expected->second));
        EXPECT_EQ(url, server.origin() + "/ota/assets/" + hash);
        // The manifest holds full addresses, while call() takes a path, so the origin is cut off
        // first.
        const auto bytes = server.call("GET", url.substr(server.origin().size()));
        EXPECT_EQ(bytes.status, 200u);
        EXPECT_EQ(bytes.body, expected->second);
        // The same type for each file, whatever its name ends in: the service hands out contents
        // by hash, and the name is known only to the manifest.
        EXPECT_EQ(bytes.header("content-type"), "application/octet-stream");
        ++expected;
    }
}

TEST(Ota, asset_addresses_follow_the_public_url_behind_a_proxy) {
    // The public address leads nowhere in a test, so the addresses are compared as text and not
    // fetched.
    TestServer server({.public_url = "https://sync.example.org", .ota = true});
    Publisher(server).bundle(web_build("2026-11-28T16:36:13.012Z"));
    const auto manifest = check(server, {}).json();
    ASSERT_TRUE(manifest.is_object());
    for (const auto& asset : manifest["assets"])
        EXPECT_EQ(asset["url"], "https://sync.example.org/ota/assets/" + asset["hash"].get<std::string>());
}

TEST(Ota, nothing_under_ota_is_answered_with_the_browser_edition) {
    TempDir web;
    std::ofstream(web / "index.html") << "the browser edition";
    TestServer server({.web_root = web.path(), .ota = true});
    const auto published = Publisher(server).bundle(web_build("2026-11-28T16:36:13.012Z"));
    const std::string stored = published.entry.files.front().hash;
    // These two checks show that the asset is served and that the fallback to the index works.
    // Without them the cases below could pass on a server that serves neither.
    ASSERT_EQ(server.call("GET", "/ota/assets/" + stored).status, 200u);
    EXPECT_EQ(server.call("GET", "/you/pair").body, "the browser edition");

    struct Case {
        const char* method;
        std::string target;
        unsigned status;
    };
    // A hash has 43 characters, so the second and third cases are one too long and one too short.
    // An unknown address gets 404, while a known one under the wrong method gets 405.
    const Case cases[] = {
        {"GET", "/ota/assets/" + ota::content_hash("never published"), 404},
        {"GET", "/ota/assets/" + stored + "A", 404}, // 44 characters
        {"GET", "/ota/assets/" + stored.substr(1), 404},
        {"GET", "/ota/assets/", 404},
        {"GET", "/ota/assets/../index.html", 404},
        {"GET", "/ota", 404},
        {"GET", "/ota/", 404},
        {"GET", "/ota/index.html", 404},
        {"POST", "/ota/godot-manifest", 405},
        {"DELETE", "/ota/assets/" + stored, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = server.call(c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.find("browser edition"), std::string::npos) << reply.body;
    }

    // The announced length is that of the stored file, looked up by its key in an identical build.
    const auto head = server.call("HEAD", "/ota/assets/" + stored);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"),
              std::to_string(web_build("2026-11-28T16:36:13.012Z")
                                 .at(published.entry.files.front().key)
                                 .size()));
}

TEST(Ota, without_a_signing_key_there_is_no_update_service) {
    TestServer server; // settings without otaSigningKeyFile
    // The bundle is published all the same, so that the 404 comes from the missing key and not
    // from an empty database.
    Publisher(server).bundle(web_build("2026-11-28T16:36:13.012Z"));
    const auto reply = check(server, {});
    EXPECT_EQ(reply.status, 404u);
    EXPECT_FALSE(reply.has_header("x-ota-status"));
}

TEST(Ota, each_content_is_stored_once) {
    TestServer server({.ota = true});
    Publisher publish(server);
    Files files = web_build("2026-11-28T16:36:13.012Z");
    // The copy has the bytes of app.js under another name, so it adds a file but no content.
    files["assets/copy.js"] = files["assets/app.js"];
    // Five files, four contents.
    EXPECT_EQ(publish.bundle(files).new_contents, 4);

    files["ota-build.json"] = R"({"builtAt":"2026-11-29T09:00:00.000Z"})";
    files["assets/app.js"] = "console.log('changed')";
    // copy.js still has the old script, whose bytes are already stored, so only two of the five
    // files bring something new.
    const auto second = publish.bundle(files);
    EXPECT_EQ(second.new_contents, 2) << "the stamp and the changed script";
    EXPECT_EQ(publish.bundle(files).new_contents, 0) << "the same bundle again";
    // Four from the first bundle, two from the second and none from the third.
    EXPECT_EQ(server.database().row_count("ota_assets"), 6);

    // The unchanged copy still serves the first bundle's bytes.
    const auto manifest = check(server, {}).json();
    // The manifest is that of the last bundle, and `files` holds the same state, so each key can
    // be looked up there.
    for (const auto& asset : manifest["assets"]) {
        const std::string key = asset["key"];
        const auto bytes = server.call("GET", "/ota/assets/" + asset["hash"].get<std::string>());
        EXPECT_EQ(bytes.body, files.at(key)) << key;
    }
}

TEST(Ota, publishing_refuses_what_a_shell_would_refuse_and_stores_nothing) {
    // Both helpers start from a good build and change a single file, so that a case can be refused
    // for one reason only.
    const auto without = [](std::string key) {
        Files files = web_build("2026-11-28T16:36:13.012Z");
        files.erase(key);
        return files;
    };
    const auto with = [](std::string key, std::string bytes) {
        Files files = web_build("2026-11-28T16:36:13.012Z");
        files[key] = std::move(bytes);
        return files;
    };
    struct Case {
        const char* name;
        Files files;
        std::string runtime_version;
        std::string channel;
        const char* says;
    };
    // Each `says` is a part of the expected message. The backslash in a file name comes back
    // doubled, as the message quotes the name with escapes. On the systems this runs on a
    // backslash is an ordinary character, so such a file can really be written to disk.
    const Case cases[] = {
        {"no index.html", without("index.html"), "1.0.2", "production", "has no index.html"},
        {"no ota-build.json", without("ota-build.json"), "1.0.2", "production",
         "has no ota-build.json"},
        {"a stamp that isn't JSON", with("ota-build.json", "builtAt"), "1.0.2", "production",
         "has no \"builtAt\""},
        {"a stamp without a time", with("ota-build.json", R"({"builtAt":"yesterday"})"), "1.0.2",
         "production", "has no \"builtAt\""},
        {"a backslash in a file name", with("assets\\app.js", "x"), "1.0.2", "production",
         "bad file name \"assets\\\\app.js\""},
        {"a file name that isn't UTF-8", with("assets/\xff.js", "x"), "1.0.2", "production",
         "bad file name"},
        {"build metadata in the runtime version", web_build("2026-11-28T16:36:13.012Z"), "1.0.2+7",
         "production", "build metadata"},
        {"an empty runtime version", web_build("2026-11-28T16:36:13.012Z"), "", "production",
         "runtime version"},
        {"a channel in capitals", web_build("2026-11-28T16:36:13.012Z"), "1.0.2", "Production",
         "channel"},
    };
    TestServer server({.ota = true});
    Publisher publish(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_files(dir.path(), c.files);
        // A refusal may come from reading the folder or from publishing it. The lambda joins the
        // two steps into one result, and publishing is tried only when reading succeeded.
        auto outcome = [&]() -> Result<ota::Published> {
            auto bundle = ota::read_bundle(dir.path());
            if (!bundle)
                return failure(bundle.error());
            return ota::publish_bundle(publish.storage(), *bundle, c.runtime_version, c.channel, 1000);
        }();
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().find(c.says), std::string::npos) << outcome.error();
    }

    TempDir dir;
    write_files(dir.path(), web_build("2026-11-28T16:36:13.012Z"));
    // The link leads to a folder inside the bundle, where its target would do no harm, and is
    // refused even so. The message must name the link.
    std::filesystem::create_directory_symlink(dir.path() / "assets", dir.path() / "linked");
    const auto linked = ota::read_bundle(dir.path());
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("\"linked\" is a link to a folder"), std::string::npos)
        << linked.error();
    const auto not_a_folder = ota::read_bundle(dir.path() / "index.html");
    ASSERT_FALSE(not_a_folder);
    EXPECT_NE(not_a_folder.error().find("is not a folder"), std::string::npos);

    // Counted after all the refusals above, so even one that left a row behind partway would show
    // here.
    EXPECT_EQ(server.database().row_count("ota_entries"), 0);
    EXPECT_EQ(server.database().row_count("ota_assets"), 0);
    EXPECT_EQ(check(server, {}).header("x-ota-status"), "no-update");
}

TEST(Ota, publishers_on_two_connections_take_turns_for_numbers) {
    TestServer server({.ota = true});
    TempDir dir;
    write_files(dir.path(), web_build("2026-11-28T16:36:13.012Z"));
    const auto bundle = ota::read_bundle(dir.path());
    ASSERT_TRUE(bundle) << bundle.error();
    constexpr int each = 8;
    // Each thread adds only to its own list, so no lock is needed.
    std::vector<int64_t> numbers[2];
    std::vector<std::thread> publishers;
    for (auto& mine : numbers)
        publishers.emplace_back([&, mine = &mine] {
            // A connection of its own for each thread, as two publishing processes would have. The
            // bundle is shared, but only read.
            auto store = server.database().open();
            ASSERT_TRUE(store) << store.error();
            for (int i = 0; i < each; ++i) {
                const auto published =
                    ota::publish_bundle(**store, *bundle, "1.0.2", "production", 1000);
                ASSERT_TRUE(published) << published.error();
                mine->push_back(published->entry.number);
            }
        });
    // Both threads must have ended before their lists are read.
    for (auto& publisher : publishers)
        publisher.join();
    // Two threads with eight bundles each must together hold 1 to 16. In the sorted list a number
    // given out twice or left out shifts the ones after it, so comparing each place with i + 1
    // finds both.
    std::vector<int64_t> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 2 * each; ++i)
        EXPECT_EQ(all[static_cast<size_t>(i)], i + 1);
    EXPECT_EQ(server.database().row_count("ota_assets"), 4) << "the same contents, once";
}

// The command line -------------------------------------------------------

std::string contents(const std::filesystem::path& file) {
    // A file that can't be opened gives an empty text, which the checks on its length or contents
    // then reject.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const std::filesystem::path& file) {
    // Starts out zeroed, so a file that doesn't exist reports mode 0 and can't pass for 0600. The
    // mask keeps the permission bits and drops the file type.
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

// The port of a `serve` child from its "listening on" line, or 0.
uint16_t listening_port(Child& child) {
    // Other lines may come before the one looked for, so up to ten are read. An empty one is taken
    // as the end of the output.
    for (int i = 0; i < 10; ++i) {
        const auto line = child.read_error_line();
        // The text searched for is 30 characters long, so the port begins at `at + 30`, and the
        // conversion stops at the first character that is no digit.
        const auto at = line.find("listening on http://127.0.0.1:");
        if (at != std::string::npos)
            return static_cast<uint16_t>(std::stoi(line.substr(at + 30)));
        if (line.empty())
            break;
    }
    return 0;
}

TEST(OtaCli, a_bundle_published_from_the_command_line_is_served_signed_with_the_exported_key) {
    TempDir dir;
    TestDatabase db;
    const auto settings = dir / "local" / "server.json";
    const auto init = run_binary({"init-config", settings.string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The key file lies beside the settings and takes their name: server.json gives
    // server.ota-signing-key.pem. Both may be read and written by their owner only.
    const auto key_file = dir / "local" / "server.ota-signing-key.pem";
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(settings), 0600u);
    const std::string private_pem = contents(key_file);
    // The text is searched for in the output at the end, and that search would prove nothing if it
    // were empty here.
    ASSERT_NE(private_pem.find("PRIVATE KEY"), std::string::npos);

    // With a second path the public key goes into that file; without one, as in the next test, it
    // goes to standard output.
    const auto exported = run_binary({"ota-public-key", settings.string(), (dir / "public.pem").string()});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const std::string public_pem = contents(dir / "public.pem");
    EXPECT_EQ(public_pem.size(), 451u);
    EXPECT_TRUE(public_pem.starts_with("-----BEGIN PUBLIC KEY-----\n")) << public_pem;

    const auto bundle = dir / "dist-web";
    write_files(bundle, web_build("2026-11-28T16:36:13.012Z"));
    const std::string data = (dir / "data").string();
    // No channel is named, yet the shell below asks for "production", so that has to be the
    // default.
    const auto published = run_binary({"publish-bundle", bundle.string(), "--runtime-version", "1.0.2",
                                       "--data", data, "--database", db.url()});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_NE(published.out.find("4 files, 4 of them new"), std::string::npos) << published.out;

    // Started after the bundle was published by another process, with the same data folder and
    // database. Port 0 avoids clashes between tests, and the real port is read from the output.
    Child serve({"serve", "--listen", "127.0.0.1:0", "--data", data, "--database", db.url(),
                 "--config", settings.string(), "--web", dir.path().string()});
    const uint16_t port = listening_port(serve);
    ASSERT_NE(port, 0) << serve.error_text();
    const auto ask = [&] {
        return request(port, "GET", "/ota/godot-manifest", std::nullopt, shell_headers({}));
    };
    const auto update = ask();
    ASSERT_EQ(update.header("x-ota-status"), "update") << update.body;
    EXPECT_TRUE(verifies(public_pem, update.body, base64_decoded(signature_of(update)).value_or("")));
    // The id that publish-bundle printed is the one shells are offered.
    EXPECT_NE(published.out.find(update.json()["id"].get<std::string>()), std::string::npos);

    const auto rolled_back = run_binary({"publish-rollback", "--runtime-version", "1.0.2", "--data",
                                         data, "--database", db.url()});
    ASSERT_EQ(rolled_back.exit_code, 0) << rolled_back.err;
    // The service is still running, so it must notice the new entry without a restart. This shell
    // sends no current id and is told to roll back all the same.
    EXPECT_EQ(ask().header("x-ota-status"), "rollback");

    serve.signal(SIGTERM);
    // Waiting first means that the output searched below is complete, with whatever the service
    // wrote while stopping.
    EXPECT_EQ(serve.wait(), 0) << serve.error_text();
    // Not a line of the private key reaches what the service writes.
    std::istringstream lines(private_pem);
    // Line by line, so that even a part of the key would be found.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(serve.error_text().find(line), std::string::npos) << line;
    for (const auto* said : {&init.out, &init.err, &exported.out, &exported.err})
        EXPECT_EQ(said->find("PRIVATE"), std::string::npos) << *said;
}

TEST(OtaCli, settings_without_a_signing_key_get_one_and_keep_everything_else) {
    TempDir dir;
    const auto settings = dir / "server.json";
    // Kept to compare with the file after the command has rewritten it. The public address and the
    // rate limits are set by hand, so that falling back to generated values would be noticed.
    auto old = config::generate();
    old.public_url = "https://sync.example.org";
    old.rate_limits = false;
    ASSERT_TRUE(config::write_new(settings, old));

    const auto first = run_binary({"ota-public-key", settings.string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Standard output holds the key and nothing else, so it can be redirected to a file. The note
    // about the new key goes to the error output.
    EXPECT_EQ(first.out.size(), 451u) << first.out;
    EXPECT_NE(first.err.find("added the update signing key"), std::string::npos) << first.err;
    const auto now = config::load(settings);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(now->signing_secret, old.signing_secret);
    EXPECT_EQ(now->signing_label, old.signing_label);
    EXPECT_EQ(now->public_url, old.public_url);
    EXPECT_FALSE(now->rate_limits);
    // A bare file name, without the folder the settings lie in.
    EXPECT_EQ(now->ota_signing_key_file, "server.ota-signing-key.pem");
    // Rewriting the settings must not loosen their permissions, as they hold the signing secret.
    EXPECT_EQ(mode_of(settings), 0600u);
    EXPECT_EQ(mode_of(dir / "server.ota-signing-key.pem"), 0600u);

    // The key stays: shells built with its public half keep trusting the service.
    const auto second = run_binary({"ota-public-key", settings.string()});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    // The note is missing this time, since no key was added.
    EXPECT_EQ(second.err, "");
}

TEST(OtaCli, publishing_refusals_say_why_and_touch_no_database) {
    TempDir dir;
    const auto bundle = dir / "dist-web";
    Files files = web_build("2026-11-28T16:36:13.012Z");
    // Makes the bundle itself unfit, so the first case gets past its arguments and fails on the
    // folder's contents.
    files.erase("index.html");
    write_files(bundle, files);
    const std::string data = (dir / "data").string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    };
    // The exit code tells two kinds of failure apart. It is 2 when the command line is wrong, with
    // an option or the folder missing or an unknown option, and 1 when the command is well formed
    // but what it names is refused.
    const Case cases[] = {
        {{"publish-bundle", bundle.string(), "--runtime-version", "1.0.2", "--data", data}, 1,
         "has no index.html"},
        {{"publish-bundle", (dir / "none").string(), "--runtime-version", "1.0.2", "--data", data}, 1,
         "is not a folder"},
        {{"publish-bundle", bundle.string(), "--data", data}, 2, "--runtime-version"},
        {{"publish-bundle", "--runtime-version", "1.0.2", "--data", data}, 2, "DIR"},
        {{"publish-bundle", bundle.string(), "--runtime-version", "1.0.2"}, 2, "--data"},
        {{"publish-rollback", "--runtime-version", "1.0.2+4", "--data", data}, 1, "build metadata"},
        {{"publish-rollback", "--runtime-version", "1.0.2", "--channel", "Beta", "--data", data}, 1,
         "channel"},
        {{"publish-rollback", "--runtime-version", "1.0.2", "--data", data, "--force"}, 2,
         "unknown option"},
        {{"ota-public-key", (dir / "none.json").string()}, 1, "cannot read"},
    };
    for (const auto& c : cases) {
        // The arguments joined into one line, so that a failure shows which command it belongs to.
        std::string joined;
        for (const auto& arg : c.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const auto finished = run_binary(c.args);
        EXPECT_EQ(finished.exit_code, c.exit_code) << finished.err;
        EXPECT_NE(finished.err.find(c.says), std::string::npos) << finished.err;
    }
    // The folder was never made beforehand, so its absence shows that each command gave up before
    // creating anything in it.
    EXPECT_FALSE(std::filesystem::exists(data));
}

} // namespace
