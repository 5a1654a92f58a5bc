#pragma once

// Where a file that a page hands to the user (a share card saved as a
// picture) lands on disk. The rules are the platform-independent half of a
// backend's download handling: the folder, a file name that is safe to use,
// and a name no existing file has, so that saving twice never overwrites the
// first picture.

#include "platform/window.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::platform {

// The user's downloads folder: `configured` (the XDG_DOWNLOAD_DIR setting or
// the desktop's user-dirs entry) when it names an absolute folder other than
// the home folder itself (user-dirs writes the home folder for "none"),
// otherwise "Downloads" in `home`.
std::filesystem::path downloads_directory(std::optional<std::string_view> configured,
                                          const std::filesystem::path& home);

// The last path component of `suggested`, without control characters or
// leading dots, at most 200 bytes (cut between UTF-8 characters, the
// extension kept), or "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// Creates an empty file in `directory` (made first if missing) under `name`,
// or "name (1).ext", "name (2).ext" ... when that is taken, and returns its
// path. Creating the file claims the name: two downloads at once never pick
// the same one, and an existing file is never opened.
Result<std::filesystem::path> claim_download_path(const std::filesystem::path& directory,
                                                  std::string_view name);

} // namespace whiskly::platform
