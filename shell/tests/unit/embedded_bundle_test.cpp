/*
 * Packs small sites into an image with pack_bundle, opens the image as an EmbeddedBundle and
 * checks what file(), lookup() and keys() give back. The image bytes are viewed and not handed
 * over, so each test keeps the image string alive for as long as its bundle is in use. The later
 * tests overwrite chosen bytes of a good image: damage to the index must empty the whole bundle,
 * while damage to one file's data must lose that file alone. One test races eight threads for the
 * first read of a file, and the last covers duplicate keys while packing.
 */
#include "platform/embedded_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using whiskly::platform::EmbeddedBundle;
using whiskly::platform::pack_bundle;

namespace {

using namespace std::string_literals;

// The span points into the string and owns nothing, so the string has to outlive whatever reads
// the span.
std::span<const std::byte> bytes_of(const std::string& image) {
    return std::as_bytes(std::span(image));
}

// The eight signature bytes of a PNG and 40 filler bytes: enough to be told apart as image/png,
// but no picture that could be decoded.
const std::string png = "\x89PNG\r\n\x1A\n"s + std::string(40, '\x01');

// The entries cover distinct cases: "/about" beside "/about.html" shows that an exact key wins,
// "/empty.txt" has no bytes at all, and "/assets/big.css" is long and repetitive so that
// compression shows.
const std::vector<std::pair<std::string, std::string>> site = {
    {"/index.html", "<!doctype html><title>home</title>"},
    {"/settings.html", "<p>settings page</p>"},
    {"/habits/index.html", "<p>habits index</p>"},
    {"/about", "about, without an extension"},
    {"/about.html", "<p>about page</p>"},
    {"/assets/app-1f3c.js", "console.log('hello');"},
    {"/assets/cat.png", png},
    {"/empty.txt", ""},
    {"/assets/big.css", std::string(200000, 'a') + "}"},
};

TEST(EmbeddedBundle, packs_and_reads_back_every_file) {
    const std::string image = pack_bundle(site);
    const EmbeddedBundle bundle(bytes_of(image));

    for (const auto& [key, bytes] : site) {
        auto file = bundle.file(key);
        // Stops here when the key is missing, because the next line dereferences the result.
        ASSERT_TRUE(file) << key;
        EXPECT_EQ(*file, bytes) << key;
        EXPECT_TRUE(bundle.contains(key));
    }
    EXPECT_FALSE(bundle.file("/missing.html"));
    EXPECT_FALSE(bundle.file("index.html")) << "keys keep their leading slash";

    auto keys = bundle.keys();
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    EXPECT_EQ(keys.size(), site.size());
    // The stylesheet alone is 200001 bytes raw, so an image below 20000 bytes is only possible if
    // the contents were compressed.
    EXPECT_LT(image.size(), 20000u) << "files are stored compressed";
}

TEST(EmbeddedBundle, lookup_tries_the_path_then_html_then_index_then_the_root_index) {
    const std::string image = pack_bundle(site);
    const EmbeddedBundle bundle(bytes_of(image));
    struct Case {
        const char* path;
        const char* key;
    };
    // "/settings/" first loses its slash, then "/settings" is no key, so "/settings.html" answers.
    // "/habits" also fails as "/habits.html" and goes on to "/habits/index.html". "/no/such/route"
    // fails at each of these steps and ends at the root index.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/settings.html"},
        {"/settings/", "/settings.html"},
        {"/habits", "/habits/index.html"},
        {"/habits/", "/habits/index.html"},
        {"/about", "/about"},
        {"/assets/app-1f3c.js", "/assets/app-1f3c.js"},
        {"/no/such/route", "/index.html"},
        {"//habits//", "/index.html"}, // only one trailing slash is dropped
        {"/Settings", "/index.html"},  // keys compare case-sensitively
        {"settings", "/index.html"},   // a key without its slash is no key
    };
    for (const auto& c : cases) {
        auto asset = bundle.lookup(c.path);
        ASSERT_TRUE(asset) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
        EXPECT_EQ(*asset->bytes, *bundle.file(c.key)) << c.path;
    }
}

// The key that answered decides the type, not the path that was asked for: "/assets/missing.js"
// ends in .js, yet the index page answers and its type is sent.
TEST(EmbeddedBundle, an_answer_carries_the_media_type_of_the_key_that_matched) {
    const std::string image = pack_bundle(site);
    const EmbeddedBundle bundle(bytes_of(image));
    EXPECT_EQ(bundle.lookup("/assets/app-1f3c.js")->media_type, "text/javascript");
    EXPECT_EQ(bundle.lookup("/assets/cat.png")->media_type, "image/png");
    EXPECT_EQ(bundle.lookup("/settings")->media_type, "text/html");
    EXPECT_EQ(bundle.lookup("/assets/missing.js")->media_type, "text/html")
        << "the index page answers, as HTML";
}

// The root index is a fallback only if it was packed. Without it, even "/" has to come back empty.
TEST(EmbeddedBundle, without_an_index_page_an_unknown_path_finds_nothing) {
    const std::string image = pack_bundle({{"/app.js", "1"}});
    const EmbeddedBundle bundle(bytes_of(image));
    EXPECT_FALSE(bundle.lookup("/"));
    EXPECT_FALSE(bundle.lookup("/missing"));
    EXPECT_TRUE(bundle.lookup("/app.js"));
}

TEST(EmbeddedBundle, a_malformed_image_is_an_empty_bundle) {
    const std::string good = pack_bundle({{"/a.html", "first"}, {"/b.html", "second"}});
    // The unpatched image has to open with both keys, otherwise the cases below could pass for a
    // reason other than their patch.
    ASSERT_EQ(EmbeddedBundle(bytes_of(good)).keys().size(), 2u);

    // Overwrites bytes in a copy of the good image without changing its length, so the offsets
    // below hold in each patched image.
    auto patched = [&](size_t offset, std::string bytes) {
        std::string image = good;
        image.replace(offset, bytes.size(), bytes);
        return image;
    };
    auto u32 = [](uint32_t value) {
        std::string out(4, '\0');
        std::memcpy(out.data(), &value, 4); // the tests run on little-endian machines
        return out;
    };
    // Layout: "WKB1" count | key_length "/a.html" raw_size compressed_size ...
    const size_t first_key_length = 8, first_key = 12, first_raw_size = 12 + 7;
    // Found by searching, since the second key's offset depends on how many bytes the first file
    // takes once compressed.
    const size_t second_key = good.find("/b.html");
    struct Case {
        const char* name;
        std::string image;
    };
    // The offsets follow the layout: 4 bytes of magic, 4 of count, the first key length at 8, its
    // 7-byte key at 12, the raw size at 19 and the compressed size at 23. Keys have to rise
    // strictly, so "/c.html" before "/b.html" is refused, and so is "/a.html" twice.
    const Case cases[] = {
        {"empty", ""},
        {"magic_only", "WKB1"},
        {"wrong_magic", patched(0, "WKB2")},
        {"count_beyond_the_data", patched(4, u32(1000000))},
        {"count_too_small_leaves_trailing_bytes", patched(4, u32(1))},
        {"key_runs_past_the_end", patched(first_key_length, u32(0xFFFFFFF0))},
        {"implausible_raw_size", patched(first_raw_size, u32(0xFFFFFFFF))},
        {"compressed_size_past_the_end", patched(first_raw_size + 4, u32(0x7FFFFFFF))},
        {"truncated", good.substr(0, good.size() - 1)},
        {"trailing_garbage", good + "x"},
        {"keys_out_of_order", patched(first_key, "/c.html")},
        {"duplicate_keys", patched(second_key, "/a.html")},
    };
    // One fault anywhere in the index empties the whole bundle. In the truncated and
    // trailing_garbage images the entry for "/a.html" is untouched, and still it must not be
    // found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EmbeddedBundle bundle(bytes_of(c.image));
        EXPECT_TRUE(bundle.keys().empty());
        EXPECT_FALSE(bundle.file("/a.html"));
        EXPECT_FALSE(bundle.lookup("/a"));
    }
}

TEST(EmbeddedBundle, a_damaged_file_is_absent_and_the_lookup_moves_on) {
    // Valid index, but the compressed bytes of "/settings.html" are garbage or
    // decode to a different size than recorded.
    std::string image = pack_bundle({{"/index.html", "home"}, {"/settings.html", "settings"}});
    // 14 is the length of "/settings.html" and 8 covers the two 4-byte sizes after it, so this is
    // the offset of the compressed bytes.
    const size_t data = image.rfind("/settings.html") + 14 + 8;
    std::string garbage = image;
    // Filling up to the end of the image harms no other file, because "/settings.html" sorts last
    // and its data closes the image.
    for (size_t i = data; i < garbage.size(); ++i)
        garbage[i] = '\xFF';
    std::string wrong_size = image;
    // Changes the lowest byte of the little-endian raw size. The data still decompresses to the 8
    // bytes of "settings", which no longer agrees with the recorded 99.
    wrong_size[data - 8] = 99; // raw size 99 instead of 8

    for (const auto& damaged : {garbage, wrong_size}) {
        const EmbeddedBundle bundle(bytes_of(damaged));
        EXPECT_FALSE(bundle.file("/settings.html"));
        // The damaged page counts as missing, so the lookup carries on to the root index instead
        // of failing.
        auto asset = bundle.lookup("/settings");
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->key, "/index.html");
        EXPECT_EQ(*asset->bytes, "home");
    }
}

TEST(EmbeddedBundle, concurrent_first_lookups_share_one_decompressed_copy) {
    const std::string image = pack_bundle(site);
    const EmbeddedBundle bundle(bytes_of(image));
    constexpr int threads = 8;
    // Sized up front so that each thread writes to its own slot, which needs no lock.
    std::vector<std::shared_ptr<const std::string>> seen(threads);
    {
        // The jthreads join when this block closes, so the slots are filled before the loop below
        // reads them.
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] { seen[i] = bundle.lookup("/assets/big.css")->bytes; });
    }
    for (const auto& bytes : seen) {
        ASSERT_TRUE(bytes);
        // Compares addresses and not texts: equal contents would also come from eight separate
        // decompressions.
        EXPECT_EQ(bytes.get(), seen[0].get());
    }
    EXPECT_EQ(seen[0]->size(), 200001u);
}

// The duplicate is resolved while packing. An image that really held the same key twice would open
// as an empty bundle.
TEST(EmbeddedBundle, a_later_duplicate_key_replaces_an_earlier_one) {
    const std::string image = pack_bundle({{"/index.html", "old"}, {"/index.html", "new"}});
    const EmbeddedBundle bundle(bytes_of(image));
    EXPECT_EQ(bundle.keys().size(), 1u);
    EXPECT_EQ(*bundle.file("/index.html"), "new");
}

} // namespace
