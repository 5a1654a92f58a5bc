// The records of the over-the-air store and the small rules they share.

#include "ota/records.hpp"

#include <gtest/gtest.h>

using namespace whiskly;
using namespace whiskly::ota;
using namespace std::string_literals;

namespace {

// Both samples have the 43 characters of a valid content hash; hash_b also ends in "_", one of the
// two characters special to base64url.
const std::string hash_a(43, 'a');
const std::string hash_b = std::string(42, 'B') + "_";

// The two files cover both values of embedded. index.html is listed first although it sorts after
// assets/app.js, so the written order can't simply be the order given here.
Update sample_update(std::optional<uint64_t> number = 3) {
    return Update{.id = "u-1",
                  .created_at = "2026-11-28T16:36:13.012Z",
                  .runtime_version = "1.0.2",
                  .number = number,
                  .files = {{"index.html", {hash_a, false}}, {"assets/app.js", {hash_b, true}}}};
}

} // namespace

// Compares the saved record byte for byte, so a renamed key, another key order or added white
// space fails here. Reading the same text back must give an equal record.
TEST(OtaSaved, is_written_compact_in_its_key_order_with_files_ascending) {
    Saved saved{.installation_id = "0123456789abcdef0123456789abcdef",
                .current = sample_update(),
                .pending = std::nullopt,
                .boot_attempts = 2};
    // Files sort by byte value, not by alphabet: "Z" (0x5A) comes before "a" (0x61), so Z.png is
    // written ahead of assets/app.js.
    saved.current->files["Z.png"] = {hash_a, false};
    const std::string expected =
        R"({"installation_id":"0123456789abcdef0123456789abcdef","current":{"id":"u-1",)"
        R"("created_at":"2026-11-28T16:36:13.012Z","runtime_version":"1.0.2","number":3,"files":{)"
        R"("Z.png":{"hash":")" + hash_a + R"(","embedded":false},)"
        R"("assets/app.js":{"hash":")" + hash_b + R"(","embedded":true},)"
        R"("index.html":{"hash":")" + hash_a + R"(","embedded":false}}},"pending":null,"boot_attempts":2})";
    EXPECT_EQ(write_saved(saved), expected);
    EXPECT_EQ(read_saved(expected), saved);

    // An empty record still writes each of its keys, with null for the two updates.
    EXPECT_EQ(write_saved(Saved{}), R"({"installation_id":"","current":null,"pending":null,"boot_attempts":0})");
}

// current, pending and an update's number may be left out and then read as null. An unknown key
// such as "later" does not stop the reading.
TEST(OtaSaved, missing_optional_keys_read_as_null_and_are_written_as_null) {
    const std::string text = R"({"boot_attempts":1,"installation_id":"id","later":{"x":1},)"
                             R"("pending":{"id":"p","created_at":"c","runtime_version":"1.0.2","files":{}}})";
    auto saved = read_saved(text);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->installation_id, "id");
    EXPECT_EQ(saved->current, std::nullopt);
    ASSERT_TRUE(saved->pending);
    EXPECT_EQ(saved->pending->number, std::nullopt);
    EXPECT_EQ(saved->boot_attempts, 1u);
    // Writing back does not reproduce the input: the missing keys now appear as null, "later" is
    // gone, and the keys are in the fixed order.
    EXPECT_EQ(write_saved(*saved),
              R"({"installation_id":"id","current":null,"pending":{"id":"p","created_at":"c",)"
              R"("runtime_version":"1.0.2","number":null,"files":{}},"boot_attempts":1})");
}

// A record is read whole or not at all. Besides broken JSON and values that are not objects, the
// cases cover missing required keys, wrong types and numbers out of range, also deep inside an
// update: each file needs both its hash and an embedded flag that is a real boolean, so 1 is
// refused.
TEST(OtaSaved, a_damaged_record_does_not_read) {
    const std::string update = R"({"id":"u","created_at":"c","runtime_version":"v","files":{}})";
    for (const std::string& text : {
             ""s, "{"s, "null"s, "[]"s, R"("text")"s,
             R"({"current":null,"pending":null,"boot_attempts":0})"s,   // no installation_id
             R"({"installation_id":"","current":null})"s,               // no boot_attempts
             R"({"installation_id":"","boot_attempts":-1})"s,
             R"({"installation_id":"","boot_attempts":4294967296})"s,
             R"({"installation_id":"","boot_attempts":1.5})"s,
             R"({"installation_id":"","boot_attempts":"1"})"s,
             R"({"installation_id":7,"boot_attempts":0})"s,
             R"({"installation_id":"","boot_attempts":0,"current":"u"})"s,
             R"({"installation_id":"","boot_attempts":0,"current":{"id":"u","created_at":"c","files":{}}})"s,
             R"({"installation_id":"","boot_attempts":0,"current":{"id":"u","created_at":"c","runtime_version":"v"}})"s,
             R"({"installation_id":"","boot_attempts":0,"pending":{"id":"u","created_at":"c","runtime_version":"v","number":-2,"files":{}}})"s,
             R"({"installation_id":"","boot_attempts":0,"pending":{"id":"u","created_at":"c","runtime_version":"v","files":{"a":{"hash":"h"}}}})"s,
             R"({"installation_id":"","boot_attempts":0,"pending":{"id":"u","created_at":"c","runtime_version":"v","files":{"a":{"hash":"h","embedded":1}}}})"s,
             R"({"installation_id":"","boot_attempts":0,"pending":{"id":"u","created_at":"c","runtime_version":"v","files":[]}})"s,
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_saved(text));
    }
    // The counterpart that must read: it shows that the small update text is well formed, and that
    // boot_attempts takes the full unsigned 32-bit range. 4294967295 is accepted, while 4294967296
    // is refused above.
    EXPECT_TRUE(read_saved(R"({"installation_id":"","boot_attempts":4294967295,"current":)" + update + "}"));
}

// The service spells its keys in camel case, unlike the saved record, and keeps the number inside
// "extra". Unknown keys are skipped at each level: size in an asset, channel in extra, metadata at
// the top.
TEST(OtaManifest, reads_the_service_keys_and_ignores_the_rest) {
    auto manifest = read_manifest(R"({"id":"m1","createdAt":"2026-11-28T16:36:13.012Z","runtimeVersion":"1.0.2",)"
                                  R"("assets":[{"key":"index.html","url":"https://u/i","hash":"h","size":3}],)"
                                  R"("extra":{"otaNumber":12,"channel":"x"},"metadata":{}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(*manifest, (Manifest{.id = "m1",
                                   .created_at = "2026-11-28T16:36:13.012Z",
                                   .runtime_version = "1.0.2",
                                   .assets = {{"index.html", "https://u/i", "h"}},
                                   .ota_number = 12}));

    struct Case {
        std::string text;
        std::optional<uint64_t> number;
    };
    // The text lacks its closing brace so that each case can add an "extra" before closing the
    // object.
    const std::string head = R"({"id":"m","createdAt":"c","runtimeVersion":"v","assets":[])";
    // A missing extra, an empty one, a null one and a null otaNumber all mean no number. The last
    // case is the largest 64-bit value, which would be altered if it passed through a signed
    // integer or a double on the way.
    for (const auto& c : {Case{head + "}", std::nullopt}, Case{head + R"(,"extra":{}})", std::nullopt},
                          Case{head + R"(,"extra":null})", std::nullopt},
                          Case{head + R"(,"extra":{"otaNumber":null}})", std::nullopt},
                          Case{head + R"(,"extra":{"otaNumber":18446744073709551615}})", UINT64_MAX}}) {
        SCOPED_TRACE(c.text);
        auto read = read_manifest(c.text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(read->assets.empty());
        EXPECT_EQ(read->ota_number, c.number);
    }
}

// The error gives the path of the faulty value, with array positions counted from 0: when the
// second asset lacks its key, the message is "missing assets[1].key". An absent value is
// "missing", while one of the wrong type, null included, "is not a text". The empty list in
// "extra" is an error although null is accepted there.
TEST(OtaManifest, names_what_is_wrong) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string head = R"({"id":"m","createdAt":"c","runtimeVersion":"v")";
    for (const auto& c : {
             Case{R"({"createdAt":"c","runtimeVersion":"v","assets":[]})", "missing id"},
             Case{R"({"id":1,"createdAt":"c","runtimeVersion":"v","assets":[]})", "id is not a text"},
             Case{R"({"id":"m","runtimeVersion":"v","assets":[]})", "missing createdAt"},
             Case{R"({"id":"m","createdAt":"c","assets":[]})", "missing runtimeVersion"},
             Case{head + "}", "missing assets"},
             Case{head + R"(,"assets":{}})", "assets is not an array"},
             Case{head + R"(,"assets":[7]})", "assets[0] is not an object"},
             Case{head + R"(,"assets":[{"key":"k","url":"u","hash":"h"},{"url":"u","hash":"h"}]})", "missing assets[1].key"},
             Case{head + R"(,"assets":[{"key":"k","hash":"h"}]})", "missing assets[0].url"},
             Case{head + R"(,"assets":[{"key":"k","url":"u","hash":null}]})", "assets[0].hash is not a text"},
             Case{head + R"(,"assets":[],"extra":[]})", "extra is not an object"},
             Case{head + R"(,"assets":[],"extra":{"otaNumber":-1}})", "extra.otaNumber is not an unsigned integer"},
             Case{head + R"(,"assets":[],"extra":{"otaNumber":"1"}})", "extra.otaNumber is not an unsigned integer"},
             Case{"[]", "not an object"},
         }) {
        SCOPED_TRACE(c.text);
        auto read = read_manifest(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    // For text that is not JSON the message comes from the parser, so the test looks just for the
    // words "parse error" and not for the whole wording.
    auto broken = read_manifest("{\"id\":");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

// Reading a stamp reports no error: empty text, a missing key, a wrong type, an array and an
// unclosed object all give "". An empty side makes predates() answer false, so an unreadable stamp
// doesn't make an update count as older.
TEST(OtaStamp, is_the_built_at_text_or_empty) {
    EXPECT_EQ(read_stamp(R"({"builtAt":"2026-11-28T16:36:13.012Z"})"), "2026-11-28T16:36:13.012Z");
    for (const char* text : {"", "{}", R"({"builtAt":5})", "[]", "{\"builtAt\":\"x\""})
        EXPECT_EQ(read_stamp(text), "") << text;
}

// Both texts are cut to their first 19 bytes, as in "2026-11-28T16:36:13", and compared byte by
// byte; predates means strictly smaller. 12.999Z is thus older than 13.012Z, but 13.500Z and
// 13.012Z are equal after the cut. Times are not parsed, so a zone offset has no effect.
TEST(OtaPredates, compares_to_the_second_and_never_with_an_empty_side) {
    struct Case {
        std::string created_at;
        std::string built_at;
        bool predates;
    };
    const std::string stamp = "2026-11-28T16:36:13.012Z";
    // In the rows with \xC3\xA9 the plain text takes 18 bytes, so a cut after 19 would split the
    // two-byte character. The row with \xC3 against \xC3\xA9 shows that no cut is made: cut, both
    // sides would be equal and the answer false, but it is true. In the last row, "z" (0x7A)
    // against 0xC3 would come out the other way if bytes were compared as signed.
    for (const auto& c : {
             Case{"2026-11-28T16:36:12.999Z", stamp, true},
             Case{"2026-11-28T16:36:13.500Z", stamp, false},     // same second
             Case{"2026-11-28T16:36:13Z", stamp, false},
             Case{"2026-11-28T16:36:13", stamp, false},
             Case{"2026-11-28T16:36:14.000Z", stamp, false},
             Case{"2025-01-01T00:00:00.000Z", stamp, true},
             Case{"", stamp, false},
             Case{"2025-01-01T00:00:00.000Z", "", false},
             Case{"", "", false},
             Case{"2026-11-28", stamp, true},                    // a prefix is the smaller
             Case{"2026-11-28T16:36:13+01:00", stamp, false},    // the zone is not looked at
             // The 20th byte continues a character: no cut, so the whole text
             // compares, and the longer one is not smaller.
             Case{"2026-11-28T16:36:1\xC3\xA9", "2026-11-28T16:36:1\xC3", false},
             Case{"2026-11-28T16:36:1\xC3", "2026-11-28T16:36:1\xC3\xA9", true},
             Case{"2026-11-28T16:36:1\xC3\xA9", "2026-11-28T16:36:1\xC3\xA9", false},
             // Bytes compare unsigned: é sorts after every ASCII letter.
             Case{"2026-11-28T16:36:1z", "2026-11-28T16:36:1\xC3\xA9", true},
         }) {
        SCOPED_TRACE(c.created_at + " vs " + c.built_at);
        EXPECT_EQ(predates(c.created_at, c.built_at), c.predates);
    }
}

// The text is cut at the first "+", so a second one goes with the rest. A pre-release part such as
// "-beta.1" stays and counts as part of the runtime version.
TEST(OtaRuntimeVersion, drops_build_metadata) {
    EXPECT_EQ(runtime_version_of("1.0.2+7"), "1.0.2");
    EXPECT_EQ(runtime_version_of("1.0.2"), "1.0.2");
    EXPECT_EQ(runtime_version_of("1.0.2-beta.1+exp.sha+x"), "1.0.2-beta.1");
    EXPECT_EQ(runtime_version_of("+7"), "");
}

// Keys become file paths and hashes become blob names, so both are held to a strict form before
// use.
TEST(OtaAssets, keys_and_hashes_are_checked_before_they_name_anything) {
    // Dots are refused only when they make up a whole segment: "..a", "a.." and "a/.b" are
    // ordinary names. Spaces and UTF-8 letters are fine too.
    for (const char* key : {"index.html", "assets/app-1a2b.js", "a/b/c.png", "a b.png", ".well-known/x",
                            "..a", "a..", "a/.b", "\xC3\xA9.txt"})
        EXPECT_TRUE(valid_asset_key(key)) << key;
    // A key is split at "/", and no segment may be empty, "." or "..". A leading, doubled or
    // trailing slash produces an empty segment and fails for that reason; a backslash is refused
    // anywhere.
    for (const char* key : {"", "a//b.js", "./a.js", "../a.js", "/a.js", "a\\b.js", "a/", "a/./b", "a/../b",
                            ".", "..", "/", "a/.."})
        EXPECT_FALSE(valid_asset_key(key)) << key;

    EXPECT_TRUE(valid_content_hash(content_hash("x")));
    // 26 small letters, the 15 capitals from A to O, "-" and "_" make exactly 43 characters.
    EXPECT_TRUE(valid_content_hash("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO-_"));
    // The first three fail by length. The others have the right length of 43 but end in a byte
    // outside the base64url alphabet, among them the padding sign and the "+" and "/" of plain
    // base64.
    for (const std::string& hash : {std::string(44, 'a'), std::string(42, 'a'), ""s, std::string(42, 'a') + "=",
                                    std::string(42, 'a') + "+", std::string(42, 'a') + "/",
                                    std::string(42, 'a') + ".", std::string(42, 'a') + "\xC3"})
        EXPECT_FALSE(valid_content_hash(hash)) << hash;
}

// SHA-256 gives 32 bytes, which base64 turns into 43 characters and one "=" that is dropped here.
// The expected texts contain "-" and "_", so they would also catch the plain base64 alphabet.
// Empty content has a hash like any other.
TEST(OtaAssets, the_content_hash_is_unpadded_base64url_of_sha256) {
    EXPECT_EQ(content_hash(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(content_hash("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

// The header is split at commas and each part is trimmed. The first part that starts with exactly
// "sig=", in small letters and with no space before the sign, supplies the value: everything after
// that first "=", so "sig=a=b" gives "a=b". Quotes are stripped from both ends however many there
// are, even when three open and two close.
TEST(OtaSignatureHeader, finds_the_first_sig_entry) {
    struct Case {
        std::string header;
        std::optional<std::string> value;
    };
    for (const auto& c : {
             Case{"sig=abc", "abc"},
             Case{R"(sig="abc")", "abc"},
             Case{R"(keyid="main",   sig="abc=="  )", "abc=="},
             Case{"keyid=x,\tsig=\"\"\"abc\"\"", "abc"},
             Case{"sig=a=b", "a=b"},
             Case{R"(sig="a", sig="b")", "a"},
             Case{"sig=", ""},
             Case{"keyid=main", std::nullopt},
             Case{"sig", std::nullopt},
             Case{"sig =abc", std::nullopt},
             Case{"signature=abc", std::nullopt},
             Case{"SIG=abc", std::nullopt},
             Case{"", std::nullopt},
             Case{",,,", std::nullopt},
         }) {
        SCOPED_TRACE(c.header);
        // An entry without a value and a missing entry are different answers: "sig=" gives an
        // empty text, "sig" gives nullopt.
        EXPECT_EQ(signature_entry(c.header), c.value);
    }
}

TEST(OtaQuoted, escapes_what_would_confuse_a_message) {
    EXPECT_EQ(quoted_text(""), R"("")");
    EXPECT_EQ(quoted_text("maybe"), R"("maybe")");
    EXPECT_EQ(quoted_text(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(quoted_text("a\nb\tc\rd\x01\x7f"), R"("a\nb\tc\rd\u{1}\u{7f}")");
    // UTF-8 letters pass through unchanged; the two bytes of é are not escaped.
    EXPECT_EQ(quoted_text("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}
