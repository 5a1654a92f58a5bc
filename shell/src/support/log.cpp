#include "support/log.hpp"

#include "support/private_dir.hpp"
#include "support/redact.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace whiskly::log {

namespace {
std::mutex sink_mutex;
Sink current_sink;
} // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(sink);
}

void write(Level level, std::string_view line) {
    std::lock_guard lock(sink_mutex);
    if (!current_sink)
        return;
    // Lines quote addresses, and some addresses carry the session token.
    current_sink(level, support::redact_tokens(line));
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARN";
    case Level::Error: return "ERROR";
    }
    return "INFO";
}

Sink file_sink(const std::filesystem::path& file) {
    if (!support::make_private_dir(file.parent_path()))
        return {};
    // Only the user may read the log, whatever the umask; a log written by an
    // earlier version with looser bits is narrowed too.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return {};
    struct stat info{};
    if (::fstat(fd, &info) != 0 ||
        ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)) {
        ::close(fd);
        return {};
    }
    std::FILE* raw = ::fdopen(fd, "a");
    if (!raw) {
        ::close(fd);
        return {};
    }
    auto handle = std::shared_ptr<std::FILE>(raw, std::fclose);
    return [handle](Level level, std::string_view line) {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch()).count() % 1000;
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        std::fprintf(handle.get(), "%s.%03dZ %s %.*s\n", stamp, int(millis),
                     level_name(level).data(), int(line.size()), line.data());
        // Lines are few; flushing each keeps the file useful after a crash.
        std::fflush(handle.get());
    };
}

} // namespace whiskly::log
