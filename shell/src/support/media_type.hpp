#pragma once

#include <string>
#include <string_view>

namespace whiskly::support {

// The media type of a bundle file from its bytes and its name (key). A name
// ending in ".svg" is decided by extension; otherwise the leading bytes are
// checked against known signatures (images, audio, video, fonts, archives,
// WebAssembly, PDF), and when none matches the extension decides.
std::string media_type(std::string_view bytes, std::string_view key);

// Only the signature check; empty when nothing is recognised.
std::string media_type_from_bytes(std::string_view bytes);

// Only the extension table; "text/html" for unknown or missing extensions.
std::string media_type_from_extension(std::string_view key);

} // namespace whiskly::support
