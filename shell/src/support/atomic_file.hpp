#pragma once

// Whole-file replacement that a crash or a full disk never leaves half done:
// the bytes go to a temporary file beside the target, which is then renamed
// over it, so readers see either the old file or the new one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace whiskly::support {

// Writes `bytes` to `target` with permission bits `mode` (the temporary file
// is created with them, so the content is never readable by others, even for
// a moment). The folder must exist.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes, mode_t mode);

} // namespace whiskly::support
