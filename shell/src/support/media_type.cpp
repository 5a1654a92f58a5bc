#include "support/media_type.hpp"

#include <array>
#include <cstdint>

namespace whiskly::support {

namespace {

// Signatures are compared as raw bytes; the literals below spell them out.
bool starts_with(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

bool has_at(std::string_view bytes, size_t offset, std::string_view tag) {
    return bytes.size() >= offset + tag.size() && bytes.substr(offset, tag.size()) == tag;
}

uint8_t byte_at(std::string_view bytes, size_t offset) {
    return static_cast<uint8_t>(bytes[offset]);
}

uint32_t be32(std::string_view bytes, size_t offset) {
    return uint32_t(byte_at(bytes, offset)) << 24 | uint32_t(byte_at(bytes, offset + 1)) << 16 |
           uint32_t(byte_at(bytes, offset + 2)) << 8 | uint32_t(byte_at(bytes, offset + 3));
}

uint16_t be16(std::string_view bytes, size_t offset) {
    return uint16_t(byte_at(bytes, offset) << 8 | byte_at(bytes, offset + 1));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// ISO base media files (MP4, M4A, HEIF, AVIF, QuickTime) open with an "ftyp"
// box whose major brand names the flavour. Audio-only MP4 files carry an
// "M4A " brand; they must come out as audio so that the focus sounds play
// through the audio element without a video decoder being involved. Some
// encoders write a generic major brand and list "M4A " only among the
// compatible brands, so those are checked too before settling on video.
std::string iso_media_type(std::string_view bytes) {
    const std::string_view major = bytes.substr(8, 4);
    if (major == "M4A " || major == "M4B " || major == "M4P " || major == "F4A ")
        return "audio/m4a";
    if (major == "M4V " || major == "M4VH" || major == "M4VP")
        return "video/x-m4v";
    if (major == "qt  ")
        return "video/quicktime";
    if (major == "avif" || major == "avis")
        return "image/avif";
    if (major == "heic" || major == "heix" || major == "heim" || major == "heis" ||
        major == "mif1" || major == "msf1")
        return "image/heif";
    if (starts_with(major, "3gp"))
        return "video/3gpp";
    if (starts_with(major, "3g2"))
        return "video/3gpp2";

    const size_t box_size = be32(bytes, 0);
    const size_t end = std::min(box_size, bytes.size());
    for (size_t offset = 16; offset + 4 <= end; offset += 4)
        if (bytes.substr(offset, 4) == "M4A ")
            return "audio/m4a";
    return "video/mp4";
}

// An sfnt font (TrueType or OpenType) starts with a version tag and its
// table count. The legacy "true" tag is also a plain word, so a text file
// such as a JSON "true" must not pass: for that tag the binary-search fields
// of the table directory have to agree with the table count as well.
bool is_sfnt(std::string_view bytes) {
    if (bytes.size() < 12)
        return false;
    const bool known_tag = starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4)) ||
                           starts_with(bytes, "OTTO") || starts_with(bytes, "true");
    if (!known_tag)
        return false;
    const uint16_t tables = be16(bytes, 4);
    if (tables == 0)
        return false;
    if (!starts_with(bytes, "true"))
        return true;
    uint16_t power = 1, log2 = 0;
    while (power * 2 <= tables) {
        power *= 2;
        ++log2;
    }
    return be16(bytes, 6) == power * 16 && be16(bytes, 8) == log2 &&
           be16(bytes, 10) == tables * 16 - power * 16;
}

// An MPEG audio frame header: 11 sync bits, then version, layer, bitrate and
// sample-rate fields that must not hold their reserved values. Layer 0 under
// the same sync is an AAC ADTS stream instead.
std::string mpeg_audio_type(std::string_view bytes) {
    if (bytes.size() < 4 || byte_at(bytes, 0) != 0xFF || (byte_at(bytes, 1) & 0xE0) != 0xE0)
        return {};
    const unsigned version = (byte_at(bytes, 1) >> 3) & 3;
    const unsigned layer = (byte_at(bytes, 1) >> 1) & 3;
    if (layer == 0)
        return (byte_at(bytes, 1) & 0xF6) == 0xF0 ? "audio/aac" : "";
    const unsigned bitrate = byte_at(bytes, 2) >> 4;
    const unsigned rate = (byte_at(bytes, 2) >> 2) & 3;
    if (version == 1 || bitrate == 0xF || rate == 3)
        return {};
    return "audio/mpeg";
}

// ID3v2 tag header: "ID3", a major version of 2 to 4, a revision below
// 0xFF, flags, and a four-byte size whose bytes all keep the top bit clear.
// Text that happens to begin with "ID3" fails the version byte already.
bool is_id3(std::string_view bytes) {
    if (bytes.size() < 10 || !starts_with(bytes, "ID3"))
        return false;
    if (byte_at(bytes, 3) < 2 || byte_at(bytes, 3) > 4 || byte_at(bytes, 4) == 0xFF)
        return false;
    for (size_t i = 6; i < 10; ++i)
        if (byte_at(bytes, i) & 0x80)
            return false;
    return true;
}

// A Windows bitmap names itself with only two letters, which ordinary text
// can start with too; its reserved header words (always zero) make it safe.
bool is_bmp(std::string_view bytes) {
    return bytes.size() >= 26 && starts_with(bytes, "BM") &&
           has_at(bytes, 6, std::string_view("\0\0\0\0", 4));
}

struct Signature {
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Fixed signatures at offset 0, checked in order.
constexpr std::array signatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{"GIF87a"sv, "image/gif"sv},
    Signature{"GIF89a"sv, "image/gif"sv},
    Signature{"II*\0"sv, "image/tiff"sv},
    Signature{"MM\0*"sv, "image/tiff"sv},
    Signature{"\0\0\1\0"sv, "image/vnd.microsoft.icon"sv},
    Signature{"OggS"sv, "audio/ogg"sv},
    Signature{"fLaC"sv, "audio/flac"sv},
    Signature{"\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{"wOFF"sv, "application/font-woff"sv},
    Signature{"wOF2"sv, "application/font-woff2"sv},
    Signature{"ttcf"sv, "application/font-sfnt"sv},
    Signature{"\0asm"sv, "application/wasm"sv},
    Signature{"PK\3\4"sv, "application/zip"sv},
    Signature{"PK\5\6"sv, "application/zip"sv},
    Signature{"PK\7\x08"sv, "application/zip"sv},
    Signature{"%PDF-"sv, "application/pdf"sv},
    Signature{"\x1F\x8B"sv, "application/gzip"sv},
    Signature{"\xFD" "7zXZ\0"sv, "application/x-xz"sv},
    Signature{"7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"sv},
    Signature{"\x28\xB5\x2F\xFD"sv, "application/zstd"sv},
};

} // namespace

std::string media_type_from_bytes(std::string_view bytes) {
    for (const auto& signature : signatures)
        if (starts_with(bytes, signature.magic))
            return std::string(signature.type);

    if (bytes.size() >= 12 && starts_with(bytes, "RIFF")) {
        const std::string_view form = bytes.substr(8, 4);
        if (form == "WEBP")
            return "image/webp";
        if (form == "WAVE")
            return "audio/wav";
        if (form == "AVI ")
            return "video/x-msvideo";
    }
    if (bytes.size() >= 12 && has_at(bytes, 4, "ftyp") && be32(bytes, 0) >= 12)
        return iso_media_type(bytes);
    if (is_sfnt(bytes))
        return "application/font-sfnt";
    if (is_id3(bytes))
        return "audio/mpeg";
    if (auto audio = mpeg_audio_type(bytes); !audio.empty())
        return audio;
    if (is_bmp(bytes))
        return "image/bmp";
    if (bytes.size() >= 4 && starts_with(bytes, "BZh") && bytes[3] >= '1' && bytes[3] <= '9')
        return "application/x-bzip2";
    return {};
}

std::string media_type_from_extension(std::string_view key) {
    const size_t slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "text/html";
    const std::string_view extension = name.substr(dot + 1);

    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array table{
        Row{"css", "text/css"},
        Row{"less", "text/css"},
        Row{"sass", "text/css"},
        Row{"styl", "text/css"},
        Row{"csv", "text/csv"},
        Row{"html", "text/html"},
        Row{"ico", "image/vnd.microsoft.icon"},
        Row{"js", "text/javascript"},
        Row{"mjs", "text/javascript"},
        Row{"json", "application/json"},
        Row{"jsonld", "application/ld+json"},
        Row{"mp4", "video/mp4"},
        Row{"bin", "application/octet-stream"},
        Row{"rtf", "application/rtf"},
        Row{"svg", "image/svg+xml"},
        Row{"txt", "text/plain"},
    };
    for (const auto& row : table)
        if (equals_ignoring_case(extension, row.extension))
            return std::string(row.type);
    // The web app's router answers every unknown route with its HTML page.
    return "text/html";
}

std::string media_type(std::string_view bytes, std::string_view key) {
    // SVG is text, so its content never identifies it; the name must.
    if (ends_with_ignoring_case(key, ".svg"))
        return media_type_from_extension(key);
    if (auto detected = media_type_from_bytes(bytes); !detected.empty() && detected != "text/plain")
        return detected;
    return media_type_from_extension(key);
}

} // namespace whiskly::support
