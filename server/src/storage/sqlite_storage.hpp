#pragma once

// The embedded store: one SQLite file in the service's data directory, in
// WAL mode, used through a single connection behind a lock.

#include "storage/migration.hpp"
#include "storage/storage.hpp"

#include <filesystem>

namespace whiskly::server::storage {

// The SQLite schema, oldest change first.
std::span<const Migration> sqlite_migrations();

// Opens (creating when missing) the database in `file` and brings its
// schema up to the last of `migrations`. Tests pass a prefix of the list to
// build a database as an older service left it.
Result<std::unique_ptr<Storage>> open_sqlite(const std::filesystem::path& file,
                                             std::span<const Migration> migrations =
                                                 sqlite_migrations());

} // namespace whiskly::server::storage
