#pragma once

// A thin layer over one SQLite connection, private to the SQLite store.
//
// Failures are sticky: the first failing call records its message and every
// later call on the connection does nothing until the error is taken. A
// storage operation can then run its statements in a row and check once, at
// the end, whether all of them worked.

#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace whiskly::server::storage::sqlite {

class Db;

// One use of a cached prepared statement: bind in order, then step. Each
// SQL text has one statement, so a query must be finished (destroyed) before
// the same SQL text is queried again.
class Query {
public:
    Query(Db& db, sqlite3_stmt* statement);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();

    Query& bind(std::string_view text);
    Query& bind(const std::string& text) { return bind(std::string_view(text)); }
    Query& bind(const char* text) { return bind(std::string_view(text)); }
    Query& bind(int64_t number);
    Query& bind(const std::optional<std::string>& text);
    Query& bind(const std::optional<int64_t>& number);
    // Bytes that need not be UTF-8, bound as a BLOB.
    Query& bind_blob(std::string_view bytes);

    // Steps once: true when a row is available.
    bool next();
    // Steps until the statement is done.
    void run();

    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    int64_t integer(int column) const;
    std::optional<int64_t> optional_integer(int column) const;
    // A BLOB (or text) column's bytes as they are.
    std::string blob(int column) const;

private:
    Db& db_;
    sqlite3_stmt* statement_;
    int index_ = 0;
    bool done_ = false;
};

// What kind of trouble a recorded error is, for telling the operator what
// to do about it.
enum class Trouble {
    Other,
    Damaged,    // the file is not a database, or its pages are inconsistent
    Unwritable, // the file (or its folder, for the -wal and -shm files) can't be written
};

class Db {
public:
    // Opens `file`, creating it (readable by its owner only) when missing.
    static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file);
    ~Db();

    Query query(std::string_view sql);
    void exec(std::string_view sql);
    int changes() const;
    // SQLite opens a file it may only read without saying so; this tells.
    bool read_only() const;

    bool failed() const { return error_.has_value(); }
    void fail(std::string message);
    // The kind of the recorded error.
    Trouble trouble() const;
    // Returns and clears the recorded error.
    std::string take_error();

private:
    explicit Db(sqlite3* connection) : connection_(connection) {}
    friend class Query;

    sqlite3* connection_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::optional<std::string> error_;
    int error_code_ = 0; // SQLite's primary result code of error_
};

} // namespace whiskly::server::storage::sqlite
