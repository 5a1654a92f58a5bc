#pragma once

// The shared store for deployments with several service nodes: a PostgreSQL
// database reached over libpq. Each node keeps one connection behind a lock;
// the rules that must hold across nodes are decided by the database inside
// one transaction per storage call (row locks and conditional updates).

#include "storage/migration.hpp"
#include "storage/storage.hpp"

#include <span>
#include <string>

namespace whiskly::server::storage {

// The PostgreSQL schema, oldest change first.
std::span<const Migration> postgres_migrations();

// Connects with `url` (postgresql://... or postgres://...) and brings the
// schema up to the last of `migrations`. Messages never repeat the URL: it
// may hold a password. Tests pass a prefix of the list to build a database
// as an older service left it.
Result<std::unique_ptr<Storage>> open_postgres(const std::string& url,
                                               std::span<const Migration> migrations =
                                                   postgres_migrations());

} // namespace whiskly::server::storage
