#include "app_server/app_server.hpp"
#include "platform/embedded_bundle.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>

using namespace whiskly;
using app_server::request_path;
using app_server::resolve;
using app_server::respond;

namespace {

using namespace std::string_literals;

TEST(RequestPath, cuts_the_query_and_fragment_and_percent_decodes_as_utf8) {
    struct Case {
        std::string target;
        std::string path;
    };
    const Case cases[] = {
        {"/", "/"},
        {"", ""},
        {"/settings?tab=1#top", "/settings"},
        {"/a#b?c", "/a"},
        {"?only=query", ""},
        {"/a%20b.png", "/a b.png"},
        {"/a+b", "/a+b"},
        {"/caf%C3%A9/%e2%82%ac", "/caf\u00E9/\u20AC"},
        {"/caf\xC3\xA9", "/caf\u00E9"},
        {"/%2F%2Fhabits", "///habits"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/../../etc/passwd"},
        {"/a%00b", "/a\0b"s},
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%zz", "/%zz"},
        {"/%3Fq", "/?q"}, // decoded after cutting, so it stays in the path
        {"/%FF", "/\uFFFD"},
        {"/%C3", "/\uFFFD"},
        {"/%E2%82x", "/\uFFFDx"},             // a cut-short sequence is one U+FFFD
        {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate is not UTF-8
        {"/%C0%AF", "/\uFFFD\uFFFD"},         // nor is an overlong slash
        {"/%F4%90%80%80", "/\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"/%F0%9F%90%88", "/\U0001F408"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_path(c.target), c.path) << c.target;
}

ota::Update update_with(std::initializer_list<const char*> keys) {
    ota::Update update;
    update.id = "u1";
    update.created_at = "2026-11-28T16:36:13Z";
    update.runtime_version = "1.0.2";
    for (const char* key : keys)
        update.files[key] = ota::FileRef{.hash = std::string(43, 'A'), .embedded = false};
    return update;
}

TEST(Resolve, tries_the_path_then_html_then_index_then_the_root_index) {
    struct Case {
        std::initializer_list<const char*> keys;
        std::string path;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {{"settings", "settings.html", "settings/index.html", "index.html"}, "/settings", "settings"},
        {{"settings.html", "settings/index.html", "index.html"}, "/settings", "settings.html"},
        {{"settings/index.html", "index.html"}, "/settings", "settings/index.html"},
        {{"index.html"}, "/settings", "index.html"},
        {{"settings.html"}, request_path("/settings?tab=1#top"), "settings.html"},
        {{"habits.html", "index.html"}, "//habits//", "habits.html"},
        {{"habits.html", "index.html"}, "habits", "habits.html"},
        {{"a b.png", "index.html"}, request_path("/a%20b.png"), "a b.png"},
        {{"index.html", "assets/app.js"}, "/assets/app.js", "assets/app.js"},
        {{"index.html"}, "", "index.html"},
        {{"index.html"}, "/", "index.html"},
        {{"index.html"}, "///", "index.html"},
        {{"Settings.html", "index.html"}, "/settings", "index.html"},
        {{"index.html"}, "/../../etc/passwd", "index.html"},
        {{"settings.html"}, "/", std::nullopt},
        {{}, "/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = resolve(update_with(c.keys), c.path);
        ASSERT_EQ(found.has_value(), c.key.has_value()) << c.path;
        if (found) {
            EXPECT_EQ(found->first, *c.key) << c.path;
        }
    }
}

TEST(Resolve, returns_the_file_reference_of_the_key) {
    ota::Update update = update_with({"index.html"});
    update.files["app.js"] = ota::FileRef{.hash = std::string(43, 'z'), .embedded = true};
    auto found = resolve(update, "/app.js");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, update.files["app.js"]);
}

// ---------------------------------------------------------------------------
// respond(): which bundle answers

const std::string embedded_index = "<!doctype html><title>embedded</title>";
const std::string embedded_app = "console.log('embedded');";

const platform::EmbeddedBundle& embedded() {
    static const std::string image = platform::pack_bundle({
        {"/index.html", embedded_index},
        {"/app.js", embedded_app},
        {"/settings.html", "<p>embedded settings</p>"},
    });
    static const platform::EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    return bundle;
}

const platform::EmbeddedBundle& embedded_without_index() {
    static const std::string image = platform::pack_bundle({{"/app.js", embedded_app}});
    static const platform::EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    return bundle;
}

// A hash-shaped name per blob; the server never checks content against it.
std::string hash(char fill) { return std::string(42, fill) + "A"; }

class Respond : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(blobs_); }

    void write_blob(const std::string& name, const std::string& bytes) {
        std::ofstream(blobs_ / name, std::ios::binary) << bytes;
    }

    void run(ota::Update update) {
        std::unique_lock lock(slot_.lock);
        slot_.update = std::move(update);
    }

    app_server::Response get(std::string_view target,
                             const platform::EmbeddedBundle& bundle = embedded()) {
        return respond(slot_, blobs_, bundle, request_path(target));
    }

    // The running bundle: "index.html" and "settings.html" as blobs, "app.js"
    // byte-identical to the embedded one.
    ota::Update ota_bundle() {
        write_blob(hash('i'), "<!doctype html><title>ota</title>");
        write_blob(hash('s'), "<p>ota settings</p>");
        ota::Update update = update_with({});
        update.files["index.html"] = {hash('i'), false};
        update.files["settings.html"] = {hash('s'), false};
        update.files["app.js"] = {hash('j'), true};
        return update;
    }

    test_support::TempDir home_;
    std::filesystem::path blobs_ = home_.path() / "ota" / "blobs";
    ota::RunningSlot slot_;
};

TEST_F(Respond, without_a_running_update_answers_from_the_embedded_bundle) {
    struct Case {
        const char* target;
        const std::string& body;
        const char* media_type;
    };
    const Case cases[] = {
        {"/", embedded_index, "text/html"},
        {"/app.js", embedded_app, "text/javascript"},
        {"/no/such/route?x=1", embedded_index, "text/html"},
        {"/../../etc/passwd", embedded_index, "text/html"},
    };
    for (const auto& c : cases) {
        auto response = get(c.target);
        EXPECT_EQ(response.status, 200u) << c.target;
        EXPECT_EQ(*response.body, c.body) << c.target;
        EXPECT_EQ(response.media_type, c.media_type) << c.target;
    }
}

TEST_F(Respond, a_running_update_answers_from_its_blobs_and_embedded_references) {
    run(ota_bundle());
    struct Case {
        const char* target;
        std::string body;
        const char* media_type;
    };
    const Case cases[] = {
        {"/", "<!doctype html><title>ota</title>", "text/html"},
        {"/settings?tab=1#top", "<p>ota settings</p>", "text/html"},
        {"/app.js", embedded_app, "text/javascript"},
        {"/habits", "<!doctype html><title>ota</title>", "text/html"},
        {"/../../etc/passwd", "<!doctype html><title>ota</title>", "text/html"},
    };
    for (const auto& c : cases) {
        auto response = get(c.target);
        EXPECT_EQ(response.status, 200u) << c.target;
        EXPECT_EQ(*response.body, c.body) << c.target;
        EXPECT_EQ(response.media_type, c.media_type) << c.target;
    }
}

TEST_F(Respond, the_media_type_of_a_blob_comes_from_its_bytes_and_key) {
    ota::Update update = update_with({});
    const std::string png = "\x89PNG\r\n\x1A\n"s + std::string(24, '\0');
    write_blob(hash('p'), png);
    write_blob(hash('w'), "\0asm\1\0\0\0"s);
    update.files["cat.png"] = {hash('p'), false};
    update.files["logo.svg"] = {hash('p'), false};
    update.files["canvaskit.wasm"] = {hash('w'), false};
    run(update);

    EXPECT_EQ(get("/cat.png").media_type, "image/png");
    EXPECT_EQ(get("/logo.svg").media_type, "image/svg+xml");
    EXPECT_EQ(get("/canvaskit.wasm").media_type, "application/wasm");
}

TEST_F(Respond, a_deleted_blob_falls_back_to_the_embedded_bundle_for_the_same_path) {
    run(ota_bundle());
    std::filesystem::remove(blobs_ / hash('i'));
    std::filesystem::remove(blobs_ / hash('s'));

    EXPECT_EQ(*get("/").body, embedded_index);
    EXPECT_EQ(*get("/settings").body, "<p>embedded settings</p>");

    write_blob(hash('i'), "<p>back</p>");
    EXPECT_EQ(*get("/").body, "<p>back</p>") << "the next request tries the blob again";
}

TEST_F(Respond, a_blob_that_is_not_a_readable_file_is_answered_from_the_embedded_bundle) {
    run(ota_bundle());
    const auto blob = blobs_ / hash('i');
    std::filesystem::remove(blob);
    std::filesystem::create_directory(blob);
    EXPECT_EQ(*get("/").body, embedded_index) << "a directory";

    std::filesystem::remove(blob);
    ASSERT_EQ(::mkfifo(blob.c_str(), 0600), 0);
    EXPECT_EQ(*get("/").body, embedded_index) << "a FIFO, which nobody writes to";
}

TEST_F(Respond, a_hash_that_is_not_a_content_hash_never_reaches_the_file_system) {
    // Files a forged hash could point at, next to and above the blob folder.
    const std::string secret_name = std::string(40, 's');
    std::ofstream(blobs_.parent_path() / secret_name) << "secret";
    std::ofstream(home_.path() / "passwd") << "secret";
    for (const std::string& forged : {"../" + secret_name, "../../passwd"s,
                                     (home_.path() / "passwd").string(), ""s,
                                     std::string(43, '.'), hash('i') + "x"}) {
        SCOPED_TRACE(forged);
        ota::Update update = update_with({});
        update.files["index.html"] = {forged, false};
        run(update);
        auto response = get("/");
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(*response.body, embedded_index);
    }
}

TEST_F(Respond, an_embedded_reference_takes_the_embedded_bytes_but_the_update_key_type) {
    ota::Update update = update_with({});
    // The embedded bundle has no "/chunk.js"; its lookup answers with its
    // index page, whose bytes then go out under the update's key.
    update.files["chunk.js"] = {hash('c'), true};
    run(update);
    auto response = get("/chunk.js");
    EXPECT_EQ(*response.body, embedded_index);
    EXPECT_EQ(response.media_type, "text/javascript");
}

TEST_F(Respond, nothing_to_answer_with_is_a_plain_text_not_found) {
    for (bool running : {false, true}) {
        if (running)
            run(update_with({"index.html"})); // whose blob does not exist
        auto response = get("/missing", embedded_without_index());
        EXPECT_EQ(response.status, 404u);
        EXPECT_EQ(response.media_type, "text/plain");
        EXPECT_EQ(*response.body, "not found");
    }
}

TEST_F(Respond, answers_share_the_embedded_bytes_instead_of_copying_them) {
    EXPECT_EQ(get("/app.js").body.get(), get("/app.js").body.get());
}

} // namespace
