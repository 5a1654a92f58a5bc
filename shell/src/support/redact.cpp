/*
 * Scans the text once from left to right, copying it character by character until a key starts.
 * The key is copied in its own spelling, the value is skipped up to its delimiter or the end of
 * the text, and one mark stands for it whatever its length.
 */
#include "support/redact.hpp"

namespace whiskly::support {

namespace {

constexpr std::string_view key = "token=";
constexpr std::string_view hidden = "\u2026";

bool alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where an address's parameter value ends, also when the address is quoted
// inside a longer line ("… to 'ws://…?token=abc' failed").
bool ends_value(char c) {
    switch (c) {
    case '&': case '#': case ';': case '\'': case '"': case '`': case '<': case '>':
    case '(': case ')': case '[': case ']': case '{': case '}': case ',': case '\\':
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\v':
        return true;
    default:
        return false;
    }
}

bool key_at(std::string_view text, size_t at) {
    // `at` must not exceed the text's size, or this unsigned subtraction would wrap around.
    if (text.size() - at < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != key[i])
            return false;
    }
    return at == 0 || !alphanumeric(text[at - 1]);
}

} // namespace

std::string redact_tokens(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (!key_at(text, at)) {
            out += text[at++];
            continue;
        }
        out.append(text.substr(at, key.size()));
        at += key.size();
        size_t end = at;
        while (end < text.size() && !ends_value(text[end]))
            ++end;
        if (end > at)
            out.append(hidden);
        // The delimiter is left for the next round, which copies it: "?Token=ab&x" gives
        // "?Token=…&x".
        at = end;
    }
    return out;
}

} // namespace whiskly::support
