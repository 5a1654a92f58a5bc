#pragma once

// What the update service and the shells agree on about web bundles: the
// app and platform a desktop shell asks for, content hashes, which file
// names a shell accepts as asset keys, and the limits of what it reads.
// Publishing refuses anything a shell would refuse later, so a published
// bundle never fails on the users' machines for a reason known up front.

#include "support/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::ota {

// What the desktop shells send as "x-ota-app-slug" and "x-ota-platform".
inline constexpr std::string_view app_slug = "whiskly";
inline constexpr std::string_view desktop_platform = "desktop";
inline constexpr std::string_view default_channel = "production";

// A shell reads at most this much of one asset; a larger file would fail its
// hash check on every machine.
inline constexpr size_t max_asset_bytes = 96 * 1024 * 1024;
// A shell reads at most 4 MiB of a manifest. An asset entry takes well under
// 400 bytes, so this many files always fit.
inline constexpr size_t max_bundle_files = 10'000;

// SHA-256 of `bytes` in base64url without padding: 43 characters.
std::string content_hash(std::string_view bytes);

// 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_content_hash(std::string_view hash);

// Why `key` is no asset key a shell accepts (empty, a leading "/", a "\",
// an empty, "." or ".." segment, or not UTF-8), or nothing when it is one.
std::optional<std::string> asset_key_problem(std::string_view key);

// A runtime version as shells send it: 1 to 64 printable ASCII characters
// without spaces, and no build metadata ("+..."), which shells cut off.
Result<void> check_runtime_version(std::string_view version);

// A channel name: 1 to 32 lower-case letters, digits and "-".
Result<void> check_channel(std::string_view channel);

// Whether `text` starts with a UTC date and time to the second,
// "YYYY-MM-DDTHH:MM:SS", as shells compare build times by those 19 bytes.
bool is_timestamp(std::string_view text);

} // namespace whiskly::server::ota
