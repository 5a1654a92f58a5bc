#include "storage/sqlite_db.hpp"

#include <sqlite3.h>

namespace whiskly::server::storage::sqlite {

Query::Query(Db& db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

Query::~Query() {
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

Query& Query::bind(std::string_view text) {
    ++index_;
    if (statement_ && !db_.failed() &&
        sqlite3_bind_text(statement_, index_, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        db_.fail(sqlite3_errmsg(db_.connection_));
    return *this;
}

Query& Query::bind(int64_t number) {
    ++index_;
    if (statement_ && !db_.failed() &&
        sqlite3_bind_int64(statement_, index_, number) != SQLITE_OK)
        db_.fail(sqlite3_errmsg(db_.connection_));
    return *this;
}

Query& Query::bind(const std::optional<std::string>& text) {
    if (text)
        return bind(std::string_view(*text));
    ++index_;
    if (statement_ && !db_.failed())
        sqlite3_bind_null(statement_, index_);
    return *this;
}

Query& Query::bind(const std::optional<int64_t>& number) {
    if (number)
        return bind(*number);
    ++index_;
    if (statement_ && !db_.failed())
        sqlite3_bind_null(statement_, index_);
    return *this;
}

bool Query::next() {
    if (!statement_ || done_ || db_.failed())
        return false;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    done_ = true;
    if (rc != SQLITE_DONE)
        db_.fail(sqlite3_errmsg(db_.connection_));
    return false;
}

void Query::run() {
    while (next()) {
    }
}

std::string Query::text(int column) const {
    const auto* data = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))
                : std::string();
}

std::optional<std::string> Query::optional_text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<int64_t> Query::optional_integer(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
    sqlite3* connection = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &connection,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
        sqlite3_close(connection);
        return failure("cannot open the database " + file.string() + ": " + message);
    }
    std::unique_ptr<Db> db(new Db(connection));
    // Another process on the same file (a second service, a backup tool)
    // waits for our transactions instead of failing at once.
    sqlite3_busy_timeout(connection, 5000);
    db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    if (db->failed())
        return failure("cannot set up the database " + file.string() + ": " + db->take_error());
    return db;
}

Db::~Db() {
    for (auto& [_, statement] : statements_)
        sqlite3_finalize(statement);
    sqlite3_close(connection_);
}

Query Db::query(std::string_view sql) {
    if (failed())
        return Query(*this, nullptr);
    std::string key(sql);
    if (auto found = statements_.find(key); found != statements_.end())
        return Query(*this, found->second);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(connection_));
        return Query(*this, nullptr);
    }
    statements_.emplace(std::move(key), statement);
    return Query(*this, statement);
}

void Db::exec(std::string_view sql) {
    if (failed())
        return;
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        fail(message ? message : sqlite3_errmsg(connection_));
        sqlite3_free(message);
    }
}

int Db::changes() const { return sqlite3_changes(connection_); }

void Db::fail(std::string message) {
    if (!error_)
        error_ = std::move(message);
}

std::string Db::take_error() {
    std::string message = error_.value_or("");
    error_.reset();
    return message;
}

} // namespace whiskly::server::storage::sqlite
