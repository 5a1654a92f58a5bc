#pragma once

// Developers and tests want the pages' console on the terminal; the web
// view's processes write it to standard error, and pages log addresses, such
// as the realtime socket's, which carries the session token.

#include <expected>
#include <string>

namespace whiskly::support {

// From now on, whatever the processes this one starts write to standard
// error (they inherit it) passes through `redact_tokens` line by line, on a
// thread of its own, before it reaches the original standard error. This
// process's own `stderr` stream keeps writing to the original directly, so
// that its last words before a crash never wait for that thread. On failure
// nothing changes, and the caller should not let children write secrets there.
std::expected<void, std::string> redact_children_standard_error();

// Points standard error back at the original, for a process about to execute
// another program in its place: the thread that reads the pipe does not
// survive the exec, and the new program's writes there would find no reader.
// Does nothing when standard error was never redirected.
void restore_standard_error();

} // namespace whiskly::support
