#pragma once

// Picks the store from the --database setting of `serve`.

#include "storage/storage.hpp"

#include <filesystem>
#include <string_view>

namespace whiskly::server::storage {

// The default SQLite file inside the data directory.
std::filesystem::path default_sqlite_file(const std::filesystem::path& data_dir);

// `url` is empty (SQLite in `data_dir`), "sqlite:PATH", or a PostgreSQL URL
// (postgresql://... or postgres://..., as libpq reads it). Messages never
// repeat a PostgreSQL URL: it may hold a password.
Result<std::unique_ptr<Storage>> open(std::string_view url, const std::filesystem::path& data_dir);

} // namespace whiskly::server::storage
