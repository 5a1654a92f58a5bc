#pragma once

// The database a test runs against. By default a SQLite file in a temporary
// directory; when WHISKLY_TEST_DATABASE holds a PostgreSQL URL (see
// tests/with-postgres), a fresh database on that server, dropped when the
// test ends, so tests that run in parallel never see each other's rows.

#include "storage/migration.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

#include <span>
#include <string>
#include <vector>

namespace whiskly::server::testing {

class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    bool postgres() const { return !postgres_url_.empty(); }
    // "sqlite" or "postgres", for messages.
    const char* backend() const { return postgres() ? "postgres" : "sqlite"; }

    // What `serve --database` would be given for this database.
    std::string url() const;

    // The schema list.
    std::span<const storage::Migration> migrations() const;
    // Opens (again) the same database, applying `migrations`.
    Result<std::unique_ptr<storage::Storage>> open(std::span<const storage::Migration> migrations) const;
    Result<std::unique_ptr<storage::Storage>> open() const { return open(migrations()); }

    // Every non-null value of every row of `table`, as text, read directly
    // from the database rather than through the store.
    std::vector<std::string> raw_values(const std::string& table) const;

    // How many rows `table` has, read directly from the database.
    int64_t row_count(const std::string& table) const;

    // Runs `sql` directly on the database, bypassing the store; the
    // database's message when it fails, else "".
    std::string execute(const std::string& sql) const;

    // The SQLite file (when not on PostgreSQL).
    std::filesystem::path sqlite_file() const;
    // The PostgreSQL database's name (when on PostgreSQL).
    const std::string& postgres_name() const { return name_; }

private:
    TempDir dir_;
    std::string postgres_url_; // of this test's own database
    std::string server_url_;   // the one WHISKLY_TEST_DATABASE names
    std::string name_;
};

} // namespace whiskly::server::testing
