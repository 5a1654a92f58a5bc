/*
 * Replaces the running process with an executable under the same process id, passing on its
 * original arguments. It reads those from /proc, marks descriptors above 2 close-on-exec, then
 * calls execv; standard input, output and error stay open.
 */
#include "platform/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace whiskly::platform {

Result<std::vector<std::string>> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file)
        return std::unexpected("cannot read this process's arguments: " + std::string(std::strerror(errno)));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b": empty
    // arguments keep their place.
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.emplace_back(text, start, end - start);
        start = end + 1;
    }
    if (arguments.empty())
        return std::unexpected("this process has no arguments to restart with");
    return arguments;
}

Result<std::filesystem::path> own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot tell where this executable is: " + error.message());
    // The link of a file replaced under the running process names the old one
    // as deleted.
    constexpr std::string_view deleted = " (deleted)";
    if (auto text = path.string(); text.ends_with(deleted))
        path = text.substr(0, text.size() - deleted.size());
    return path;
}

void close_descriptors_on_exec() {
#ifdef SYS_close_range
    // Covers 3 up to the highest descriptor in one call; a nonzero result, as from a kernel
    // without the call or flag, falls through to the loop.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Kernels before 5.11: one descriptor at a time.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, the standard streams, and the descriptor this
        // listing itself reads from.
        if (end == entry->d_name || *end || fd <= 2 || fd == own)
            continue;
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

Status exec_replacing(const std::filesystem::path& executable) {
    auto arguments = own_arguments();
    if (!arguments)
        return std::unexpected(arguments.error());
    std::vector<char*> argv;
    // These pointers reach into the strings of arguments, which must stay alive and unchanged
    // until execv.
    for (auto& argument : *arguments)
        argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // Descriptors are marked, not closed, so they still work here if execv fails.
    close_descriptors_on_exec();
    ::execv(executable.c_str(), argv.data());
    // Reached only on failure, since a successful execv does not return.
    return std::unexpected("cannot start " + executable.string() + ": " + std::strerror(errno));
}

} // namespace whiskly::platform
