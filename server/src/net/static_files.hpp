#pragma once

// The browser edition's files, served from a directory at "/". Paths that
// name no file get the edition's index.html, because the app routes its own
// screens ("/you/pair" opened from a pairing link must load the app).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::net {

// The percent-decoded request path, or nothing when it decodes to a NUL byte
// or is not a path at all.
std::optional<std::string> decode_path(std::string_view path);

// The file that answers `path` (decoded, starting with "/"): the file under
// `root`, the index.html of a folder, else the root's index.html. Nothing
// when there is no such file and the root has no index.html. Segments ".."
// and names starting with "." never reach the file system.
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root,
                                                    std::string_view path);

std::string_view media_type_of(const std::filesystem::path& file);

} // namespace whiskly::server::net
