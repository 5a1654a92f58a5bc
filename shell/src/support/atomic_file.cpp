/*
 * Replaces a file by filling a new one and renaming it over the target. The order matters: mode,
 * content, flush, close, then rename. Once the temporary file exists, a failing step removes it
 * and returns the system's reason, with the target untouched.
 */
#include "support/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <unistd.h>

namespace whiskly::support {

namespace {

// Reads errno, so it has to run before any other call that may change it.
std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Same folder as the target, because rename cannot cross file systems; the random suffix keeps
// concurrent writers apart.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::random_device random;
    auto name = target.filename().string() + ".tmp-" + std::to_string(random()) +
                std::to_string(random());
    return target.parent_path() / name;
}

} // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes, mode_t mode) {
    auto temporary = temporary_beside(target);
    // O_EXCL makes a name already taken an error instead of opening that file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(why("cannot create " + temporary.string()));
    auto give_up = [&](const std::string& message) {
        // Built first, since close and unlink may overwrite errno.
        std::string text = why(message);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    };
    // The umask may have narrowed the bits; never widen them beyond `mode`.
    if (::fchmod(fd, mode) != 0)
        return give_up("cannot set the mode of " + temporary.string());
    // A write may take fewer bytes than offered: if 60 of 100 are taken, the next pass starts at
    // offset 60. An interrupted call is simply repeated.
    for (size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return give_up("cannot write " + temporary.string());
        written += size_t(n);
    }
    // On disk before the rename, so a crash cannot leave an empty file in place.
    if (::fsync(fd) != 0)
        return give_up("cannot flush " + temporary.string());
    if (::close(fd) != 0) {
        // give_up is not used from here on, because it would close the descriptor a second time.
        std::string text = why("cannot close " + temporary.string());
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        std::string text = why("cannot rename " + temporary.string() + " to " + target.string());
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    }
    return {};
}

} // namespace whiskly::support
