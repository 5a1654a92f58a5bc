/*
 * Decides whether pieces of text (file names, hashes, versions, channels, times) have the form
 * that publishing and serving rely on, and computes the content hash itself. The functions share
 * no state and can be called in any order. Checks that must explain a refusal return the reason as
 * text, and asset_key_problem() words it as a phrase that add_file() puts into a longer sentence;
 * the others just answer yes or no.
 */
#include "ota/rules.hpp"

#include "support/crypto.hpp"

#include <cstdint>

namespace whiskly::server::ota {

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view text) {
    // Decodes one character per round. For the bytes C3 A9 the lead byte gives length 2 and point
    // 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        // Keeps text[i + k] in the loop below inside the text when a character is cut off at the
        // end.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by `length`; the first two slots
        // are fillers, as single bytes were handled above. C0 AF decodes to 0x2F, below 0x80, so
        // it is refused as overlong.
        constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string content_hash(std::string_view bytes) {
    return crypto::base64url(crypto::sha256(bytes));
}

bool valid_content_hash(std::string_view hash) {
    // 32 hash bytes are 256 bits, and at 6 bits a character that takes 43 characters.
    return hash.size() == 43 && crypto::is_base64url(hash);
}

std::optional<std::string> asset_key_problem(std::string_view key) {
    if (key.empty())
        return "it is empty";
    if (key.starts_with('/'))
        return "it begins with \"/\"";
    if (key.find('\\') != std::string_view::npos)
        return "it contains \"\\\"";
    if (!is_utf8(key))
        return "it is not UTF-8";
    // Walks the parts between slashes. For "js/" the second round starts at the end of the key,
    // where substr() gives an empty part, so a trailing slash is refused just like "js//app.js".
    size_t start = 0;
    for (;;) {
        const size_t end = key.find('/', start);
        const std::string_view segment =
            key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return "it has an empty, \".\" or \"..\" part";
        if (end == std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
}

Result<void> check_runtime_version(std::string_view version) {
    if (version.empty() || version.size() > 64)
        return failure("the runtime version must have 1 to 64 characters");
    // Bytes above 0x7F fail whether `char` is signed (they are negative, so below a space) or
    // unsigned (they are above "~").
    for (char c : version)
        if (c <= ' ' || c > '~')
            return failure("the runtime version must be printable ASCII without spaces");
    // For "1.4.0+build7" the message offers "1.4.0" as the version to use.
    if (version.find('+') != std::string_view::npos)
        return failure("the runtime version " + std::string(version) +
                       " carries build metadata; shells ask for the version without it (" +
                       std::string(version.substr(0, version.find('+'))) + ")");
    return {};
}

Result<void> check_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > 32)
        return failure("the channel must have 1 to 32 characters");
    for (char c : channel)
        if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-'))
            return failure("the channel must be lower-case letters, digits and \"-\", such as " +
                           std::string(default_channel));
    return {};
}

bool is_timestamp(std::string_view text) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < shape.size())
        return false;
    // A "d" in the shape stands for any digit and every other character for itself. What follows
    // the shape, such as ".012Z", is not looked at.
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !is_digit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

} // namespace whiskly::server::ota
