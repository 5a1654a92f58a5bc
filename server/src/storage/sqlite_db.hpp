#pragma once

// The SQLite driver: one file in the service's data directory, in WAL mode,
// for a single service node. One writer connection takes every transaction
// that writes, in turn (BEGIN IMMEDIATE holds the file's one write lock), and
// a few reader connections answer reads beside it, which WAL lets them do
// without waiting for the writer.

#include "storage/db.hpp"
#include "support/result.hpp"

#include <filesystem>
#include <memory>

namespace whiskly::server::storage::sqlite {

// Opens `file` (creating it, readable by its owner only, when missing) and
// checks it before anything is served: a damaged file, a read-only one, or a
// folder where the -wal and -shm files can't be written is refused with a
// message that names the file and says what to do.
Result<std::unique_ptr<db::Database>> open(const std::filesystem::path& file);

} // namespace whiskly::server::storage::sqlite
