#include "support/redacted_output.hpp"

#include "support/redact.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace whiskly::support {

namespace {

// A line longer than this is passed on in pieces rather than held without end.
constexpr size_t longest_line = 64 * 1024;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

void forward(int from, int to) {
    // A closed reader on the far side must not end the shell: with SIGPIPE
    // blocked in this thread the write fails with EPIPE instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // After the far side has gone, lines are still read and dropped, so that
    // nobody writing to standard output ever blocks on a full pipe.
    bool open = true;
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(chunk, size_t(got));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            if (open)
                open = write_all(to, redact_tokens(std::string_view(pending).substr(start, end + 1 - start)));
        pending.erase(0, start);
        if (pending.size() > longest_line) {
            if (open)
                open = write_all(to, redact_tokens(pending));
            pending.clear();
        }
    }
    if (open && !pending.empty())
        write_all(to, redact_tokens(pending));
    ::close(from);
    ::close(to);
}

std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The original standard error while the redirect is in place.
std::atomic<int> original_standard_error{-1};

} // namespace

std::expected<void, std::string> redact_children_standard_error() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(why("cannot make a pipe for standard error"));
    int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int direct = original < 0 ? -1 : ::fcntl(original, F_DUPFD_CLOEXEC, 3);
    FILE* own = direct < 0 ? nullptr : ::fdopen(direct, "w");
    if (!own) {
        auto error = why("cannot keep standard error");
        for (int fd : {ends[0], ends[1], original, direct})
            if (fd >= 0)
                ::close(fd);
        return std::unexpected(error);
    }
    std::setvbuf(own, nullptr, _IONBF, 0);
    std::fflush(stderr);
    // dup2 leaves the new descriptor inheritable, which is the point: the web
    // view's processes started later write their console there.
    if (::dup2(ends[1], STDERR_FILENO) < 0) {
        auto error = why("cannot redirect standard error");
        std::fclose(own);
        for (int fd : {ends[0], ends[1], original})
            ::close(fd);
        return std::unexpected(error);
    }
    ::close(ends[1]);
    try {
        std::thread(forward, ends[0], original).detach();
    } catch (const std::system_error&) {
        // Without a reader the pipe would fill and block every writer.
        ::dup2(original, STDERR_FILENO);
        std::fclose(own);
        ::close(ends[0]);
        ::close(original);
        return std::unexpected(std::string("cannot start the standard error thread"));
    }
    // glibc lets a program point its standard streams elsewhere.
    stderr = own;
    original_standard_error = original;
    return {};
}

void restore_standard_error() {
    const int original = original_standard_error.load();
    if (original >= 0)
        ::dup2(original, STDERR_FILENO);
}

} // namespace whiskly::support
