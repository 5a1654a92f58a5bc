#include "support/process.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace whiskly::server::testing {

namespace {

// Guard against a child that hangs: generous, so it never decides a
// passing test, only ends a broken one.
constexpr int guard_ms = 20'000;

std::vector<char*> argv_of(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd, Launch launch = {}) {
    const std::string binary = WHISKLY_SERVER_BINARY;
    auto argv = argv_of(binary, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        // Dropped from the bounding set, they are not granted again when
        // root executes the binary.
        if (launch.obey_file_modes && ::geteuid() == 0 &&
            (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 ||
             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0)) {
            constexpr std::string_view message = "cannot drop the file-mode override\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
            ::_exit(126);
        }
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

Finished run_binary(const std::vector<std::string>& args) {
    // Files rather than pipes: nothing to interleave, no pipe to fill.
    char out_name[] = "/tmp/whiskly-server-out-XXXXXX";
    char err_name[] = "/tmp/whiskly-server-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name), err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    Finished finished;
    const pid_t pid = spawn(args, out_fd, err_fd);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        finished.exit_code = exit_code_of(status);
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    finished.out = read_all(out_fd);
    finished.err = read_all(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return finished;
}

Child::Child(const std::vector<std::string>& args, Launch launch) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        std::abort();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(args, null_fd, pipe_fds[1], launch);
    ::close(null_fd);
    ::close(pipe_fds[1]);
    err_fd_ = pipe_fds[0];
}

Child::~Child() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0)
        ::close(err_fd_);
}

std::string Child::read_error_line() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd ready{err_fd_, POLLIN, 0};
        if (::poll(&ready, 1, guard_ms) <= 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        pending_.append(buffer, static_cast<size_t>(n));
        err_.append(buffer, static_cast<size_t>(n));
    }
}

bool Child::read_until(std::string_view text) {
    for (;;) {
        const std::string line = read_error_line();
        if (line.empty()) // the service writes no empty lines
            return false;
        if (line.find(text) != std::string::npos)
            return true;
    }
}

uint16_t Child::listening_port() {
    constexpr std::string_view said = "listening on http://127.0.0.1:";
    if (!read_until(said))
        return 0;
    // read_until() left the line it found in err_.
    const auto at = err_.rfind(said);
    return static_cast<uint16_t>(std::stoi(err_.substr(at + said.size())));
}

void Child::signal(int number) { ::kill(pid_, number); }

int Child::wait() {
    int status = 0;
    for (int waited = 0; waited < guard_ms; waited += 10) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            err_ += pending_ + read_all(err_fd_);
            pending_.clear();
            return exit_code_of(status);
        }
        ::usleep(10'000);
    }
    return -1;
}

} // namespace whiskly::server::testing
