/*
 * Gives a test a database of its own and lets it look into that database past the storage layer.
 * With a server URL in the environment, the constructor creates a randomly named PostgreSQL
 * database and the destructor drops it; otherwise the data lives in a SQLite file under dir_. The
 * choice is made once, in the constructor, and later calls branch on whether postgres_url_ was
 * filled. open() goes through the storage layer and applies migrations, while the raw readers and
 * execute() open and close a connection of their own on each call.
 */
#include "support/test_database.hpp"

#include "storage/open.hpp"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <random>

namespace whiskly::server::testing {

namespace {

// An unset variable and an empty one both come out as "", which the constructor takes as the
// choice of SQLite.
std::string environment_url() {
    const char* url = std::getenv("WHISKLY_TEST_DATABASE");
    return url ? url : "";
}

// `url` with its database name replaced by `name`.
std::string with_database(const std::string& url, const std::string& name) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash == std::string::npos)
        return url + "/" + name;
    const auto query = url.find('?', slash);
    return url.substr(0, slash + 1) + name + (query == std::string::npos ? "" : url.substr(query));
}

// Runs one statement on the test server's maintenance database; aborts the
// test process on failure, since no test can run without its database.
void admin(const std::string& url, const std::string& sql_start, const std::string& name,
           const std::string& sql_end = "") {
    PGconn* connection = PQconnectdb(url.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::cerr << "cannot connect to the test PostgreSQL: " << PQerrorMessage(connection);
        std::abort();
    }
    // A database name cannot be a parameter; it is quoted as an identifier.
    char* quoted = PQescapeIdentifier(connection, name.c_str(), name.size());
    const std::string sql = sql_start + quoted + sql_end;
    // libpq allocated the quoted name, so libpq's own function frees it, after it was copied into
    // sql.
    PQfreemem(quoted);
    // Sent as a lone statement, outside a transaction block, because PostgreSQL refuses CREATE
    // DATABASE and DROP DATABASE inside one.
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        std::cerr << sql << ": " << PQresultErrorMessage(result);
        std::abort();
    }
    PQclear(result);
    PQfinish(connection);
}

} // namespace

TestDatabase::TestDatabase() : server_url_(environment_url()) {
    // Leaves name_ and postgres_url_ empty, which postgres() and the destructor read as "on
    // SQLite".
    if (server_url_.empty())
        return;
    std::random_device random;
    // The random numbers keep parallel test processes apart. The name has only letters, digits and
    // underscores, so with_database() can put it into a URL without escaping.
    name_ = "whiskly_test_" + std::to_string(random()) + "_" + std::to_string(random());
    // Aborts on failure, so postgres_url_ is only set for a database that exists.
    admin(server_url_, "CREATE DATABASE ", name_);
    postgres_url_ = with_database(server_url_, name_);
}

TestDatabase::~TestDatabase() {
    // Connects through server_url_, as a database cannot be dropped from a connection to itself.
    // FORCE ends sessions still open on it, which would otherwise make the drop fail and abort the
    // process.
    if (!name_.empty())
        admin(server_url_, "DROP DATABASE IF EXISTS ", name_, " WITH (FORCE)");
}

std::string TestDatabase::url() const {
    return postgres() ? postgres_url_
                      : "sqlite:" + storage::default_sqlite_file(dir_.path()).string();
}

std::span<const storage::Migration> TestDatabase::migrations() const {
    return storage::migrations();
}

Result<std::unique_ptr<storage::Storage>>
TestDatabase::open(std::span<const storage::Migration> migrations) const {
    if (postgres())
        return storage::open_postgres(postgres_url_, migrations);
    return storage::open_sqlite(storage::default_sqlite_file(dir_.path()), migrations);
}

std::vector<std::string> TestDatabase::raw_values(const std::string& table) const {
    std::vector<std::string> values;
    const std::string sql = "SELECT * FROM " + table; // a table name from the test itself
    if (postgres()) {
        PGconn* connection = PQconnectdb(postgres_url_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        // A failed query gives an empty list, just as an empty table does. Values come row by row,
        // without their column names.
        if (PQresultStatus(result) == PGRES_TUPLES_OK)
            for (int row = 0; row < PQntuples(result); ++row)
                for (int column = 0; column < PQnfields(result); ++column)
                    if (!PQgetisnull(result, row, column))
                        values.emplace_back(PQgetvalue(result, row, column));
        PQclear(result);
        PQfinish(connection);
        return values;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(storage::default_sqlite_file(dir_.path()).c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                for (int i = 0; i < sqlite3_column_count(statement); ++i)
                    if (const auto* text = sqlite3_column_text(statement, i))
                        values.emplace_back(reinterpret_cast<const char*>(text));
        // Also reached when the prepare failed: statement is then null, which sqlite3_finalize
        // accepts.
        sqlite3_finalize(statement);
    }
    // Runs even when the open failed, since SQLite normally hands back a handle that must be
    // released then too.
    sqlite3_close(db);
    return values;
}

int64_t TestDatabase::row_count(const std::string& table) const {
    const std::string sql = "SELECT COUNT(*) FROM " + table; // a table name from the test itself
    // Stays -1 when the database can't be opened or the query fails, so a missing table differs
    // from an empty one, which gives 0.
    int64_t count = -1;
    if (postgres()) {
        PGconn* connection = PQconnectdb(postgres_url_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
            count = std::stoll(PQgetvalue(result, 0, 0));
        PQclear(result);
        PQfinish(connection);
        return count;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlite_file().c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

std::filesystem::path TestDatabase::sqlite_file() const {
    return storage::default_sqlite_file(dir_.path());
}

std::string TestDatabase::execute(const std::string& sql) const {
    std::string error;
    if (postgres()) {
        PGconn* connection = PQconnectdb(postgres_url_.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        // Both statuses count as success: the first for statements without a result set, the
        // second for those that return rows.
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
        return error;
    }
    sqlite3* db = nullptr;
    char* message = nullptr;
    // When the open fails, sqlite3_exec never runs and message stays null, so the text comes from
    // the handle instead. The message is copied into error before it is freed.
    if (sqlite3_open(sqlite_file().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

} // namespace whiskly::server::testing
