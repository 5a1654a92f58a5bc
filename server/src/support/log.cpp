/*
 * Builds log sinks that can be stacked: hiding_tokens wraps another sink and passes it each line
 * with token values cut out, and standard_error is an end point that stamps the time and writes to
 * the descriptor. Hiding works on the plain text of a line, without parsing addresses.
 */
#include "support/log.hpp"

#include "support/clock.hpp"
#include "support/time_text.hpp"

#include <unistd.h>

#include <string>

namespace whiskly::server::log {

namespace {

bool ends_value(char c) {
    return c == '&' || c == '#' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'';
}

// Whether `text` at `at` reads "token=", in any case.
bool token_key_at(std::string_view text, size_t at) {
    constexpr std::string_view key = "token=";
    // Needs `at` to be no greater than the size, or the unsigned subtraction would wrap.
    if (text.size() - at < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != key[i])
            return false;
    }
    return true;
}

} // namespace

// Turns "/a?token=abc&x=1" into "/a?token=…&x=1". The key matches anywhere, even at the end of a
// longer name, and keeps its case; an empty value gets no ellipsis.
std::string without_tokens(std::string_view line) {
    // Must equal the length of the key in token_key_at.
    constexpr size_t key_size = 6; // "token="
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (!token_key_at(line, i)) {
            out += line[i++];
            continue;
        }
        out.append(line.substr(i, key_size));
        i += key_size;
        const size_t value = i;
        while (i < line.size() && !ends_value(line[i]))
            ++i;
        if (i > value)
            out += "\u2026";
    }
    return out;
}

Sink hiding_tokens(Sink sink) {
    // An empty sink stays empty, so a caller can still test for it; wrapped, it would look usable.
    if (!sink)
        return sink;
    return [sink = std::move(sink)](std::string_view line) {
        // Most lines carry no address at all; they pass as they are.
        if (line.find('=') == std::string_view::npos)
            return sink(line);
        sink(without_tokens(line));
    };
}

Sink standard_error() {
    return [](std::string_view line) {
        // Time, line and newline are joined first, so a line normally goes out in one write.
        std::string text = iso_time(system_now_ms());
        text += ' ';
        text += line;
        text += '\n';
        size_t done = 0;
        while (done < text.size()) {
            // write may take only part of the text; the loop then goes on from `done`.
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    };
}

} // namespace whiskly::server::log
