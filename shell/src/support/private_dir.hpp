#pragma once

// Folders that hold the user's data (web storage, settings, the log) must not
// be readable by other local users, whatever the umask.

#include <expected>
#include <filesystem>
#include <string>

namespace whiskly::support {

// Makes `dir` exist with no access for group and others: every missing
// folder on the way is created with mode 0700, and `dir` itself, when it
// already exists with a looser mode, is narrowed to 0700. Folders above it
// that already exist are left as they are (they are the user's, not ours).
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

} // namespace whiskly::support
