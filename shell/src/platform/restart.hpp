#pragma once

// Replacing the running process with a new run of an executable, the way a
// self-update restarts: same arguments, same environment, and nothing of
// this run held open across the exec.

#include "platform/window.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace whiskly::platform {

// The arguments this process was started with, as the kernel recorded them.
Result<std::vector<std::string>> own_arguments();

// The file this process runs, as the kernel knows it: the file itself, not
// whatever a later PATH would find first. A package upgrade that replaced the
// file under the running process names the new one at the same place.
Result<std::filesystem::path> own_executable();

// Marks every descriptor above standard error close-on-exec, so that
// listening sockets (the app server's port) and connections end with this
// run instead of passing, unseen, to the next one, which must bind the same
// port again.
void close_descriptors_on_exec();

// Executes `executable` with this process's arguments in its place. Returns
// only on failure, with the system's reason.
Status exec_replacing(const std::filesystem::path& executable);

} // namespace whiskly::platform
