/*
 * Checks how media_type picks a type from a file's content and key. An .svg key settles it at
 * once; otherwise a known signature in the leading bytes wins, then the key's extension, and last
 * comes text/html. The signature table runs as one parameterised test, each row with two keys, and
 * the plain tests cover texts that resemble signatures, the extension table and typical bundle
 * files.
 */
#include "support/media_type.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using whiskly::support::media_type;
using whiskly::support::media_type_from_bytes;

namespace {

using namespace std::string_literals;

// Leading bytes of real files of each kind, padded so that length checks
// pass. Keys carry no telling extension, so only the content can decide.
struct SniffCase {
    // Also becomes the test's name, so it has to be unique and may hold only letters, digits and
    // underscores, as GoogleTest demands.
    const char* kind;
    std::string bytes;
    const char* expected;
};

// GoogleTest finds this overload by argument lookup and prints the short kind, not a dump of the
// struct's bytes.
void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.kind; }

// Heads that contain a zero byte must be passed with the s suffix, since a plain literal would end
// at the first zero.
std::string padded(std::string head) { return head + std::string(32, '\0'); }

// An "ftyp" box of `size` bytes with a major brand and compatible brands.
std::string ftyp(const std::string& major, const std::string& compatible) {
    // The major brand, four zero bytes for the minor version, then the compatible brands of four
    // characters each.
    const std::string body = major + "\0\0\0\0"s + compatible;
    // The box length counts its own 8-byte header: "M4A " with "M4A isommp42" gives 8 + 4 + 4 + 12
    // = 28. Only the last of the four length bytes is filled in, so the box must stay below 256
    // bytes.
    const char size = static_cast<char>(8 + body.size());
    // An 8-byte "mdat" header follows, so the data goes on after the box and a reader has to
    // respect the box's length.
    return "\0\0\0"s + size + "ftyp" + body + "\0\0\0\x08mdat"s;
}

const SniffCase sniff_cases[] = {
    {"png", padded("\x89PNG\r\n\x1A\n"), "image/png"},
    {"jpeg", padded("\xFF\xD8\xFF\xE0\0\x10JFIF"s), "image/jpeg"},
    {"gif87", padded("GIF87a"), "image/gif"},
    {"gif89", padded("GIF89a"), "image/gif"},
    {"webp", padded("RIFF\x24\0\0\0WEBPVP8 "s), "image/webp"},
    {"ico", padded("\0\0\1\0\1\0"s), "image/vnd.microsoft.icon"},
    {"bmp", padded("BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s), "image/bmp"},
    {"m4a_brand", ftyp("M4A ", "M4A isommp42"), "audio/m4a"},
    {"m4a_listed_as_compatible", ftyp("isom", "isomM4A "), "audio/m4a"},
    {"mp4_video", ftyp("isom", "isomiso2avc1mp41"), "video/mp4"},
    {"mp3_id3", padded("ID3\x04\0\0\0\0\x01\x7F"s), "audio/mpeg"},
    {"mp3_frame_sync", padded("\xFF\xFB\x90\x64"), "audio/mpeg"},
    {"aac_adts", padded("\xFF\xF1\x50\x80"), "audio/aac"},
    {"ogg", padded("OggS\0\x02"s), "audio/ogg"},
    {"wav", padded("RIFF\x24\0\0\0WAVEfmt "s), "audio/wav"},
    {"truetype", padded("\0\1\0\0\0\x0A\0\x80\0\3\0\x20"s), "application/font-sfnt"},
    {"opentype", padded("OTTO\0\x0A\0\x80\0\3\0\x20"s), "application/font-sfnt"},
    {"woff", padded("wOFF\0\1\0\0"s), "application/font-woff"},
    {"woff2", padded("wOF2\0\1\0\0"s), "application/font-woff2"},
    {"wasm", padded("\0asm\1\0\0\0"s), "application/wasm"},
    {"zip", padded("PK\3\4\x14\0"s), "application/zip"},
    {"pdf", padded("%PDF-1.7\n"), "application/pdf"},
    {"gzip", padded("\x1F\x8B\x08\0"s), "application/gzip"},
};

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, content_decides_over_a_missing_extension) {
    const auto& c = GetParam();
    // A key without an extension would otherwise give text/html, so the expected type can only
    // come from the bytes.
    EXPECT_EQ(media_type(c.bytes, "assets/file"), c.expected);
    EXPECT_EQ(media_type(c.bytes, "assets/file.txt"), c.expected) << "content beats the extension";
}

// Names each test after its kind, so a failure reads as "png" or "woff2" and not as a number.
INSTANTIATE_TEST_SUITE_P(Signatures, Sniffing, ::testing::ValuesIn(sniff_cases),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(MediaType, text_that_merely_starts_like_a_signature_is_not_sniffed) {
    // Short words that are also legacy or two-letter signatures.
    EXPECT_EQ(media_type_from_bytes("true"), "");
    // More text after the word makes sure that it is not merely the short length that keeps it
    // from matching.
    EXPECT_EQ(media_type_from_bytes("true, false and more text"), "");
    EXPECT_EQ(media_type_from_bytes("BMW and friends, a plain text file"), "");
    EXPECT_EQ(media_type_from_bytes("ID3 tags are described here"), "");
    // An empty answer from sniffing means undecided, and media_type then goes on to the extension.
    EXPECT_EQ(media_type("true", "flags.json"), "application/json");
}

TEST(MediaType, falls_back_to_the_extension_table) {
    struct Case {
        const char* key;
        const char* expected;
    };
    // The extension is compared without regard to case, as "ota-build.JSON" shows. An unknown
    // extension, none at all and an empty key all end at text/html.
    const Case cases[] = {
        {"index.html", "text/html"},
        {"assets/index-4f2a.js", "text/javascript"},
        {"worker.mjs", "text/javascript"},
        {"style.css", "text/css"},
        {"theme.less", "text/css"},
        {"theme.sass", "text/css"},
        {"theme.styl", "text/css"},
        {"table.csv", "text/csv"},
        {"manifest.json", "application/json"},
        {"data.jsonld", "application/ld+json"},
        {"clip.mp4", "video/mp4"},
        {"blob.bin", "application/octet-stream"},
        {"letter.rtf", "application/rtf"},
        {"favicon.ico", "image/vnd.microsoft.icon"},
        {"notes.txt", "text/plain"},
        {"ota-build.JSON", "application/json"},
        {"archive.xyz", "text/html"},
        {"LICENSE", "text/html"},
        {"v1.2/readme", "text/html"},
        {"", "text/html"},
    };
    // This content matches no signature, which leaves the decision to the key.
    for (const auto& c : cases)
        EXPECT_EQ(media_type("plain text content", c.key), c.expected) << c.key;
}

TEST(MediaType, an_svg_key_is_svg_whatever_its_content) {
    // Even PNG bytes do not override the key, so the .svg check has to come before the sniffing.
    for (const std::string& bytes : {"<svg xmlns='http://www.w3.org/2000/svg'/>"s,
                                    "\x89PNG\r\n\x1A\n"s + std::string(32, '\0'), ""s})
        EXPECT_EQ(media_type(bytes, "assets/cat.svg"), "image/svg+xml");
}

TEST(MediaType, bundle_files_get_the_types_pages_rely_on) {
    EXPECT_EQ(media_type("export default 1;", "assets/chunk-9a1b.js"), "text/javascript");
    EXPECT_EQ(media_type("\0asm\1\0\0\0"s, "canvaskit.wasm"), "application/wasm");
    // The m4a type comes from the brand inside the file, not from the key.
    EXPECT_EQ(media_type(ftyp("M4A ", "M4A isom"), "sounds/rain.m4a"), "audio/m4a");
    // With neither content nor extension to go by, the last fallback answers.
    EXPECT_EQ(media_type("", "sounds/empty"), "text/html");
}

} // namespace
