#pragma once

// One levelled log for the whole shell. Modules write lines with their
// bracketed prefix ("[ota] ..."); where the lines go is decided once at
// start-up (a file in the application's state directory) or by a test (a
// memory sink).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace whiskly::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(Level, std::string_view line)>;

// Replaces the sink; an empty one drops every line. Every line reaches the
// sink with its `token=` values hidden (`support::redact_tokens`).
void set_sink(Sink sink);

// A sink that appends timestamped lines to `file`, created readable by the
// user only, in a folder made private (`support::make_private_dir`).
// Returns an empty sink when the file cannot be opened.
Sink file_sink(const std::filesystem::path& file);

void write(Level level, std::string_view line);
inline void debug(std::string_view line) { write(Level::Debug, line); }
inline void info(std::string_view line) { write(Level::Info, line); }
inline void warning(std::string_view line) { write(Level::Warning, line); }
inline void error(std::string_view line) { write(Level::Error, line); }

std::string_view level_name(Level level);

} // namespace whiskly::log
