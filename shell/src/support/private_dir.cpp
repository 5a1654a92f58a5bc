/*
 * Walks up from the requested folder to the nearest path that exists, creates the missing ones
 * downwards from there, then looks at the folder itself and takes away any group and other access.
 * A failed system call ends the work and comes back as a message with errno's text.
 */
#include "support/private_dir.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace whiskly::support {

namespace {
constexpr mode_t private_mode = S_IRWXU;
constexpr mode_t others = S_IRWXG | S_IRWXO;

std::string why(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}
} // namespace

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    if (dir.empty())
        return std::unexpected(std::string("no folder given"));
    // The missing part of the path, outermost first.
    std::vector<std::filesystem::path> missing;
    struct stat info{};
    for (auto at = dir; !at.empty(); at = at.parent_path()) {
        if (::stat(at.c_str(), &info) == 0)
            break;
        if (errno != ENOENT)
            return std::unexpected(why("cannot look at", at));
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The umask can only narrow 0700, never widen it.
        if (::mkdir(it->c_str(), private_mode) != 0 && errno != EEXIST)
            return std::unexpected(why("cannot create", *it));
    }
    // An EEXIST passed over above may stand for a plain file, so what is there now is looked at
    // again.
    if (::stat(dir.c_str(), &info) != 0)
        return std::unexpected(why("cannot look at", dir));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(dir.string() + " is not a folder");
    // 02755 becomes 02700: the mask keeps the special bits and drops group and others.
    if ((info.st_mode & others) != 0 &&
        ::chmod(dir.c_str(), (info.st_mode & ~others & 07777) | private_mode) != 0)
        return std::unexpected(why("cannot make private", dir));
    return {};
}

} // namespace whiskly::support
