#include "platform/downloads.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace whiskly::platform {

namespace {

constexpr std::size_t max_name_bytes = 200;
// Past this many taken names something is wrong with the folder; a user
// does not keep ten thousand copies of one card.
constexpr int max_numbered_names = 9999;

// The length of the longest prefix of `text` that is at most `limit` bytes
// and does not end inside a UTF-8 character.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// "card.png" → {"card", ".png"}; a name without a dot, or whose only dot
// starts it, has no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::filesystem::path without_trailing_slash(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

} // namespace

std::filesystem::path downloads_directory(std::optional<std::string_view> configured,
                                          const std::filesystem::path& home) {
    if (configured && !configured->empty()) {
        std::filesystem::path folder(*configured);
        if (folder.is_absolute() && without_trailing_slash(folder) != without_trailing_slash(home))
            return folder;
    }
    return home / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            name.push_back(c);
    // A leading dot would hide the file; surrounding blanks only confuse.
    auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        return "download";
    if (name.size() > max_name_bytes) {
        auto [stem, extension] = split_extension(name);
        if (extension.size() > 16)
            extension = {};
        std::string_view kept(stem);
        kept = kept.substr(0, utf8_prefix(kept, max_name_bytes - extension.size()));
        name = std::string(kept) + std::string(extension);
    }
    return name;
}

Result<std::filesystem::path> claim_download_path(const std::filesystem::path& directory,
                                                  std::string_view name) {
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made)
        return std::unexpected("cannot create " + directory.string() + ": " + made.message());

    auto [stem, extension] = split_extension(name);
    for (int number = 0; number <= max_numbered_names; ++number) {
        std::string candidate = number == 0 ? std::string(name)
                                            : std::string(stem) + " (" + std::to_string(number) +
                                                  ")" + std::string(extension);
        auto path = directory / candidate;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    return std::unexpected("no free name for " + std::string(name) + " in " + directory.string());
}

} // namespace whiskly::platform
