#include "storage/sqlite_db.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace whiskly::server::storage::sqlite {

namespace {

// The database holds token hashes and device records, so only the
// service's own user may read it, whatever the umask says: the file is
// created 0600 before SQLite opens it, and a looser one is tightened.
// SQLite gives the -wal and -shm files it creates the database's own mode;
// ones left by an earlier run are tightened here too.
Result<void> keep_private(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure("cannot open the database " + file.string() + ": " + std::strerror(errno));
    struct stat info {};
    int rc = ::fstat(fd, &info);
    if (rc == 0 && (info.st_mode & 077) != 0)
        rc = ::fchmod(fd, info.st_mode & 0700);
    const int saved = errno;
    ::close(fd);
    if (rc != 0)
        return failure("cannot make the database " + file.string() + " private to its owner: " +
                       std::strerror(saved));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string sibling = file.string() + suffix;
        if (::stat(sibling.c_str(), &info) == 0 && (info.st_mode & 077) != 0 &&
            ::chmod(sibling.c_str(), info.st_mode & 0700) != 0)
            return failure("cannot make " + sibling + " private to its owner: " +
                           std::strerror(errno));
    }
    return {};
}

} // namespace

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

Query& Query::bind_blob(std::string_view bytes) {
    ++index_;
    // Static, not copied: a blob can be many megabytes, and the caller's
    // bytes outlive the step, which comes before the query is destroyed.
    if (statement_ && !db_.failed() &&
        sqlite3_bind_blob64(statement_, index_, bytes.data(), bytes.size(), SQLITE_STATIC) !=
            SQLITE_OK)
        db_.fail(sqlite3_errmsg(db_.connection_));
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

std::string Query::blob(int column) const {
    const auto* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                : std::string();
}

int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<int64_t> Query::optional_integer(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
    if (auto kept = keep_private(file); !kept)
        return failure(kept.error());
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
    return db;
}

bool Db::read_only() const { return sqlite3_db_readonly(connection_, "main") == 1; }

Trouble Db::trouble() const {
    switch (error_code_ & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Trouble::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return Trouble::Unwritable;
    default:
        return Trouble::Other;
    }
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
    if (!error_) {
        error_ = std::move(message);
        error_code_ = sqlite3_errcode(connection_);
    }
}

std::string Db::take_error() {
    std::string message = error_.value_or("");
    error_.reset();
    error_code_ = 0;
    return message;
}

} // namespace whiskly::server::storage::sqlite
