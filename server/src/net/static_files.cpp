/*
 * Turns a request path into a file on disk and its media type. decode_path yields the decoded
 * text, resolve_static walks it below the root segment by segment, and media_type_of picks the
 * type from the extension. File checks ask through an error_code, so a missing or unreadable path
 * counts as no file instead of throwing.
 */
#include "net/static_files.hpp"

#include "net/request_head.hpp"

#include <utility>

namespace whiskly::server::net {

namespace fs = std::filesystem;

std::optional<std::string> decode_path(std::string_view path) {
    // The slash is looked for before decoding, so "%2Fapp" is refused, while "/a%2Fb" decodes to
    // "/a/b" and is split there later.
    if (!path.starts_with('/'))
        return std::nullopt;
    std::string decoded = percent_decoded(path);
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

namespace {

bool regular_file(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

// Empty segments are skipped: "/assets//app.js" adds "assets", then "app.js". An added piece holds
// no slash, so it can't replace the root as an absolute path would.
std::optional<fs::path> file_for(const fs::path& root, std::string_view path) {
    fs::path file = root;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (!segment.empty()) {
            // The leading dot covers "..", "." and hidden names; a backslash separates folders on
            // some platforms.
            if (segment.starts_with('.') || segment.find('\\') != std::string_view::npos)
                return std::nullopt;
            file /= std::string(segment);
        }
        start = end + 1;
    }
    std::error_code ec;
    if (fs::is_directory(file, ec))
        file /= "index.html";
    if (regular_file(file))
        return file;
    return std::nullopt;
}

} // namespace

// A refused path and a missing file look alike here: both get the root's index.html.
std::optional<fs::path> resolve_static(const fs::path& root, std::string_view path) {
    if (auto file = file_for(root, path))
        return file;
    fs::path index = root / "index.html";
    if (regular_file(index))
        return index;
    return std::nullopt;
}

// Only the last extension counts, with ASCII case folded: "app.js.map" gives ".map", "LOGO.PNG"
// gives ".png". The view returned points at static text, so it outlives the call.
std::string_view media_type_of(const fs::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".m4a", "audio/mp4"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".wasm", "application/wasm"},
    };
    std::string extension = file.extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [suffix, type] : types)
        if (extension == suffix)
            return type;
    return "application/octet-stream";
}

} // namespace whiskly::server::net
