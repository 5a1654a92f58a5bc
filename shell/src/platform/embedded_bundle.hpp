#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::platform {

// One file answered from the bundle: its bytes (shared, never copied per
// request) and its media type.
struct Asset {
    std::shared_ptr<const std::string> bytes;
    std::string media_type;
    std::string key; // the bundle key that matched, with its leading "/"
};

// The web bundle compiled into the executable. Files are stored Brotli-
// compressed, keyed by "/" + their path inside the bundle directory. A file is
// decompressed the first time it is asked for and kept, so serving it again
// costs no decompression.
class EmbeddedBundle {
public:
    // Reads the index of a packed bundle (as written by `pack_bundle`). The
    // bytes must outlive the bundle. A malformed image yields an empty bundle.
    explicit EmbeddedBundle(std::span<const std::byte> packed);
    ~EmbeddedBundle();
    EmbeddedBundle(const EmbeddedBundle&) = delete;
    EmbeddedBundle& operator=(const EmbeddedBundle&) = delete;

    // The bundle linked into this executable.
    static const EmbeddedBundle& compiled_in();

    // The file at exactly this key ("/index.html"), or nothing.
    std::shared_ptr<const std::string> file(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;

    // The lookup every page load goes through: the path itself, then with
    // ".html", then with "/index.html", and finally "/index.html". One trailing
    // "/" is dropped first; the empty path means "index.html".
    std::optional<Asset> lookup(std::string_view path) const;

private:
    struct Entry;
    const Entry* find(std::string_view key) const;
    std::vector<std::unique_ptr<Entry>> entries_; // sorted by key
};

// Packs files (key with leading "/", raw bytes) into the image that
// `EmbeddedBundle` reads. Used by the build step and by tests.
std::string pack_bundle(const std::vector<std::pair<std::string, std::string>>& files);

} // namespace whiskly::platform
