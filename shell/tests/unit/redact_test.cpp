/*
 * Checks that token values are replaced by an ellipsis on three routes: the text function itself,
 * the log, and what child processes write to standard error. The last test points descriptor 2 at
 * a file, installs the filter, writes both directly and through a child, then puts the original
 * back. The filter delivers the child's output in its own time, so the test polls the file until
 * the last line arrives.
 */
#include "support/log.hpp"
#include "support/redact.hpp"
#include "support/redacted_output.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace whiskly;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RedactTokens, hides_every_token_value_and_nothing_else) {
    struct Case {
        const char* text;
        const char* redacted;
    };
    // The key matches in any letter case, and the value ends at an ampersand, a hash, a quote, a
    // space or the end of the text. So "?token=one&x=2&token=two" loses "one" and "two" but keeps
    // x=2. access_token is covered while mytoken is not, and an empty value gets no ellipsis.
    for (auto c : {
             Case{"ws://localhost:47700/socket/websocket?token=abc.DEF-1&vsn=2.0.0",
                  "ws://localhost:47700/socket/websocket?token=\u2026&vsn=2.0.0"},
             Case{"http://localhost:1/?a=1&token=s3cr%2Bt", "http://localhost:1/?a=1&token=\u2026"},
             Case{"?token=one&x=2&token=two", "?token=\u2026&x=2&token=\u2026"},
             Case{"/socket?TOKEN=abc&Token=def", "/socket?TOKEN=\u2026&Token=\u2026"},
             Case{"http://localhost:1/you?tab=account", "http://localhost:1/you?tab=account"},
             Case{"/socket?token=&vsn=2", "/socket?token=&vsn=2"},
             Case{"/?token=abc#section", "/?token=\u2026#section"},
             Case{"/#token=abc", "/#token=\u2026"},
             Case{"/?access_token=abc&mytoken=keep", "/?access_token=\u2026&mytoken=keep"},
             Case{"token=abc at the start", "token=\u2026 at the start"},
             Case{"WebSocket connection to 'ws://h/s?token=abc' failed: closed",
                  "WebSocket connection to 'ws://h/s?token=\u2026' failed: closed"},
             Case{"{\"href\":\"http://h/?token=abc\",\"kind\":\"loaded\"}",
                  "{\"href\":\"http://h/?token=\u2026\",\"kind\":\"loaded\"}"},
             Case{"", ""},
             Case{"token", "token"},
         }) {
        EXPECT_EQ(support::redact_tokens(c.text), c.redacted) << c.text;
    }
}

TEST(RedactTokens, the_log_never_receives_a_token) {
    std::vector<std::string> lines;
    // The line is only a view, so it is copied into a string before the sink returns.
    log::set_sink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
    log::info("[shell] window main loaded http://localhost:47630/?token=secret-value#top");
    // The sink refers to the local list and has to be gone before the list is.
    log::set_sink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[shell] window main loaded http://localhost:47630/?token=\u2026#top");
}

namespace {

using test_support::read_text;

} // namespace

TEST(RedactTokens, what_started_processes_write_to_standard_error_is_redacted) {
    test_support::TempDir dir;
    auto captured = dir.path() / "stderr";
    // Whatever is still buffered goes to the real standard error, not into the capture file.
    std::fflush(stderr);
    // Both the descriptor and the stream pointer are kept, because the stream in use after
    // redaction is closed further down and both must be restored.
    int saved = ::dup(STDERR_FILENO);
    FILE* saved_stream = stderr;
    // Close-on-exec keeps this extra descriptor out of child processes. The copy that dup2 makes
    // on descriptor 2 does not carry the flag, so children still inherit that one.
    int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
    ::close(file);

    ASSERT_TRUE(support::redact_children_standard_error());
    // The shell's own lines go straight out, not through the thread: they are
    // there at once, even if the shell were to die right after.
    std::fprintf(stderr, "own line\n");
    EXPECT_EQ(read_text(captured), "own line\n");
    // Processes started afterwards inherit the filtered standard error, as the
    // web view's processes do; the last line has no line end.
    int child = std::system("printf 'child ws://h/s?token=child-secret&vsn=2\\nunfinished?token=tail-secret' >&2");

    // Putting the original back closes the pipe's last writer: the filter
    // passes on what it holds and ends.
    std::fclose(stderr);
    // The pointer must not stay on the closed stream; the dup2 that follows then puts the original
    // file back on descriptor 2.
    stderr = saved_stream;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(child, 0);

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        text = read_text(captured);
        // This word stands in the child's last line, so once it is there the earlier lines are
        // too. That line has no line end and comes out only when the filter reaches the end of its
        // input.
        if (text.find("unfinished") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The filter adds no line end of its own to the unfinished line.
    EXPECT_EQ(text, "own line\n"
                    "child ws://h/s?token=\u2026&vsn=2\n"
                    "unfinished?token=\u2026");
    EXPECT_THAT(text, Not(HasSubstr("secret")));
}
