#include "support/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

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
    if (current_sink)
        current_sink(level, line);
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
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::FILE* raw = std::fopen(file.c_str(), "ae");
    if (!raw)
        return {};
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
