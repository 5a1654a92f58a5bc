#pragma once

// Opens the store that the --database setting of `serve` names, with its
// schema brought up to date and checked.

#include "storage/storage.hpp"

#include <filesystem>
#include <string_view>

namespace whiskly::server::storage {

struct OpenOptions {
    // Connections to PostgreSQL this node opens at most (SQLite has one
    // writer and a few readers, whatever this says).
    int pool_size = 8;
};

// The default SQLite file inside the data directory.
std::filesystem::path default_sqlite_file(const std::filesystem::path& data_dir);

// `url` is empty (SQLite in `data_dir`), "sqlite:PATH", or a PostgreSQL URL
// (postgresql://... or postgres://..., as libpq reads it). Messages never
// repeat a PostgreSQL URL: it may hold a password.
Result<std::unique_ptr<Storage>> open(std::string_view url, const std::filesystem::path& data_dir,
                                      OpenOptions options = {});

// Opens (creating when missing) the SQLite database in `file` and brings its
// schema up to the last of `migrations`. Tests pass a prefix of the list to
// build a database as an older service left it.
Result<std::unique_ptr<Storage>> open_sqlite(const std::filesystem::path& file,
                                             std::span<const Migration> list = migrations());

// The same for the PostgreSQL database at `url`.
Result<std::unique_ptr<Storage>> open_postgres(const std::string& url,
                                               std::span<const Migration> list = migrations(),
                                               OpenOptions options = {});

} // namespace whiskly::server::storage
