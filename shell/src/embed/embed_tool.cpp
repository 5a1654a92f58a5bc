// whiskly_embed DIST_DIR OUT_FILE
//
// Packs every regular file below DIST_DIR into the bundle image that the
// executable carries as read-only data. Keys are "/" followed by the path
// relative to DIST_DIR with forward slashes. The image is written under a
// temporary name and renamed into place, so an interrupted build never
// leaves a truncated image for the assembler to include.

#include "platform/embedded_bundle.hpp"
#include "support/atomic_file.hpp"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Matches the reader's limit; the image stores sizes as 32-bit words.
constexpr uintmax_t max_file_size = 1u << 30;

int fail(const std::string& message) {
    std::fprintf(stderr, "whiskly_embed: %s\n", message.c_str());
    return 1;
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::unexpected("cannot read " + path.string());
    return bytes;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
collect(const fs::path& root) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const fs::path relative = it->path().lexically_relative(root);
        found.emplace_back("/" + relative.generic_string(), it->path());
    }
    if (ec)
        return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    std::sort(found.begin(), found.end());

    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(found.size());
    for (const auto& [key, path] : found) {
        auto bytes = read_whole(path);
        if (!bytes)
            return std::unexpected(bytes.error());
        if (bytes->size() > max_file_size)
            return std::unexpected(path.string() + " is too large to embed");
        files.emplace_back(key, std::move(*bytes));
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return fail("usage: whiskly_embed DIST_DIR OUT_FILE");
    const fs::path dist = argv[1];
    const fs::path out = argv[2];

    std::error_code ec;
    if (!fs::is_directory(dist, ec))
        return fail("web build directory " + dist.string() +
                    " does not exist; build the web app first");
    if (!fs::is_regular_file(dist / "index.html", ec))
        return fail("web build directory " + dist.string() +
                    " has no index.html; build the web app first");

    auto files = collect(dist);
    if (!files)
        return fail(files.error());

    const std::string image = whiskly::platform::pack_bundle(*files);
    if (out.has_parent_path())
        fs::create_directories(out.parent_path(), ec);
    if (auto written = whiskly::support::write_file_atomically(out, image, 0644); !written)
        return fail(written.error());

    std::printf("whiskly_embed: packed %zu files into %s (%zu bytes)\n", files->size(),
                out.string().c_str(), image.size());
    return 0;
}
