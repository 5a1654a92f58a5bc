#include "storage/sqlite_db.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace whiskly::server::storage::sqlite {

namespace {

using db::Error;
using db::Trouble;

// Readers beside the writer: more than the service's request threads never
// helps, and each one holds a few file descriptors.
constexpr size_t max_readers = 4;
// Another process on the same file (a publisher, a backup tool) waits for
// our transactions, and we for its, this long before a Conflict.
constexpr int busy_wait_ms = 5000;

Trouble trouble_of(int code) {
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Trouble::Conflict;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Trouble::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return Trouble::Unwritable;
    case SQLITE_CONSTRAINT:
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
            return Trouble::Duplicate;
        return Trouble::Other;
    default:
        return Trouble::Other;
    }
}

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

class Connection final : public db::Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file) {
        sqlite3* handle = nullptr;
        // No mutex of SQLite's own: a connection is lent to one thread at a time.
        const int rc = sqlite3_open_v2(file.c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK) {
            std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
            sqlite3_close(handle);
            return failure("cannot open the database " + file.string() + ": " + message);
        }
        sqlite3_extended_result_codes(handle, 1);
        sqlite3_busy_timeout(handle, busy_wait_ms);
        return std::unique_ptr<Connection>(new Connection(handle));
    }

    ~Connection() override {
        for (auto& [_, statement] : statements_)
            sqlite3_finalize(statement);
        sqlite3_close(handle_);
    }

    db::Rows query(std::string_view sql, const db::Params& params, db::Format) override {
        sqlite3_stmt* statement = prepared(sql);
        // Reset however this ends, so the statement holds no read snapshot
        // and can be used again.
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};
        int index = 0;
        for (const auto& param : params.values()) {
            ++index;
            int rc = SQLITE_OK;
            switch (param.kind) {
            case db::Param::Kind::Null: rc = sqlite3_bind_null(statement, index); break;
            case db::Param::Kind::Text:
                rc = sqlite3_bind_text(statement, index, param.text.data(),
                                       static_cast<int>(param.text.size()), SQLITE_STATIC);
                break;
            case db::Param::Kind::Integer: rc = sqlite3_bind_int64(statement, index, param.integer); break;
            case db::Param::Kind::Bytes:
                // Static, not copied: a blob can be many megabytes, and the
                // caller's bytes outlive this call.
                rc = sqlite3_bind_blob64(statement, index, param.bytes.data(), param.bytes.size(),
                                         SQLITE_STATIC);
                break;
            }
            if (rc != SQLITE_OK)
                fail();
        }
        db::Rows rows;
        rows.start(sqlite3_column_count(statement));
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail();
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                rows.add_cell(cell(statement, column));
        }
        rows.set_changed(sqlite3_changes(handle_));
        return rows;
    }

    void exec(std::string_view sql) override {
        const std::string text(sql);
        char* message = nullptr;
        const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string said = message ? message : sqlite3_errmsg(handle_);
            sqlite3_free(message);
            throw Error(std::move(said), trouble_of(sqlite3_extended_errcode(handle_)));
        }
    }

    // SQLite opens a file it may only read without saying so; this tells.
    bool read_only() const { return sqlite3_db_readonly(handle_, "main") == 1; }

private:
    explicit Connection(sqlite3* handle) : handle_(handle) {}

    [[noreturn]] void fail() const {
        throw Error(sqlite3_errmsg(handle_), trouble_of(sqlite3_extended_errcode(handle_)));
    }

    // Each SQL text is prepared once per connection and kept.
    sqlite3_stmt* prepared(std::string_view sql) {
        std::string key(sql);
        if (auto found = statements_.find(key); found != statements_.end())
            return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            fail();
        statements_.emplace(std::move(key), statement);
        return statement;
    }

    static std::optional<std::string> cell(sqlite3_stmt* statement, int column) {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL: return std::nullopt;
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            return data ? std::string(data, static_cast<size_t>(size)) : std::string();
        }
        default: {
            const auto* data = sqlite3_column_text(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))
                        : std::string();
        }
        }
    }

    sqlite3* handle_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// What the operator is told when the file can't be used as it is, with what
// to do about it.
std::string damaged_message(const std::filesystem::path& file, std::string_view detail) {
    return "the database " + file.string() + " is damaged (" + std::string(detail) +
           "). Restore it from a backup, or move it away together with its -wal and -shm "
           "files to start with an empty database.";
}

std::string unwritable_message(const std::filesystem::path& file, std::string_view detail) {
    return "the database " + file.string() + " can't be written (" + std::string(detail) +
           "). Give the service's user write access to it and to its folder.";
}

std::string refusal(const std::filesystem::path& file, const Error& error) {
    switch (error.trouble()) {
    case Trouble::Damaged: return damaged_message(file, error.what());
    case Trouble::Unwritable: return unwritable_message(file, error.what());
    default: break;
    }
    return "cannot use the database " + file.string() + ": " + error.what();
}

// The first problem PRAGMA quick_check reports, or nothing when the file is
// sound. It reads every page once, so a zeroed or torn page is found at
// start rather than by the first request that needs it.
std::optional<std::string> quick_check(Connection& connection) {
    const auto rows = connection.query("PRAGMA quick_check(1)", {}, db::Format::Text);
    if (rows.empty() || rows.text(0, 0) == "ok")
        return std::nullopt;
    std::string problem = rows.text(0, 0);
    for (char& c : problem)
        if (c == '\n')
            c = ' ';
    constexpr size_t shown = 200;
    if (problem.size() > shown)
        problem = problem.substr(0, shown) + "...";
    return problem;
}

class Database final : public db::Database {
public:
    Database(std::filesystem::path file, std::unique_ptr<Connection> writer)
        : file_(std::move(file)), writer_(std::move(writer)) {}

    db::Lease connection(db::Use use) override {
        if (use == db::Use::Write) {
            writer_mutex_.lock();
            return db::Lease(*this, *writer_, use);
        }
        std::unique_lock lock(readers_mutex_);
        readers_free_.wait(lock, [&] { return !idle_.empty() || readers_.size() < max_readers; });
        if (idle_.empty()) {
            // Opened outside the lock would let two threads pass the cap.
            auto opened = Connection::open(file_);
            if (!opened)
                throw Error(opened.error(), Trouble::Other);
            readers_.push_back(std::move(*opened));
            idle_.push_back(readers_.back().get());
        }
        Connection* reader = idle_.back();
        idle_.pop_back();
        return db::Lease(*this, *reader, use);
    }

    std::string render(std::string_view schema_sql) const override {
        return db::render_types(schema_sql, "INTEGER", "BLOB");
    }

    void begin_write(db::Connection& connection) const override {
        // Takes the write lock now, not at the first write: a transaction
        // that reads and then writes can't be overtaken in between.
        connection.exec("BEGIN IMMEDIATE");
    }

    void begin_snapshot(db::Connection& connection) const override {
        // Deferred: a reader beside the writer, which sees the database as
        // of its first read until it ends.
        connection.exec("BEGIN");
    }

    std::string_view row_lock() const override { return ""; }

    void take_turns(db::Connection&, int64_t) const override {}

    std::vector<std::string> columns_of(db::Connection& connection,
                                        std::string_view table) const override {
        const auto rows = connection.query("SELECT name FROM pragma_table_info(?)",
                                           db::Params().add(table));
        std::vector<std::string> columns;
        for (int row = 0; row < rows.size(); ++row)
            columns.push_back(rows.text(row, 0));
        return columns;
    }

    std::string label() const override { return file_.string(); }
    std::string described() const override { return "the database " + file_.string(); }
    std::string damaged(std::string_view detail) const override {
        return damaged_message(file_, detail);
    }

protected:
    void give_back(db::Connection& connection, db::Use use) override {
        if (use == db::Use::Write) {
            writer_mutex_.unlock();
            return;
        }
        {
            std::lock_guard lock(readers_mutex_);
            idle_.push_back(static_cast<Connection*>(&connection));
        }
        readers_free_.notify_one();
    }

private:
    std::filesystem::path file_;
    std::mutex writer_mutex_;
    std::unique_ptr<Connection> writer_;
    std::mutex readers_mutex_;
    std::condition_variable readers_free_;
    std::vector<std::unique_ptr<Connection>> readers_;
    std::vector<Connection*> idle_;
};

} // namespace

Result<std::unique_ptr<db::Database>> open(const std::filesystem::path& file) {
    if (auto kept = keep_private(file); !kept)
        return failure(kept.error());
    auto opened = Connection::open(file);
    if (!opened)
        return failure(opened.error());
    Connection& writer = **opened;
    if (writer.read_only())
        return failure(unwritable_message(file, "the file is read-only"));
    try {
        writer.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                    "PRAGMA foreign_keys = ON;");
        if (const auto problem = quick_check(writer))
            return failure(damaged_message(file, *problem));
    } catch (const Error& error) {
        return failure(refusal(file, error));
    }
    // A write that is rolled back at once: a file, folder or lock the
    // service may not write stops it here rather than at the first request.
    try {
        writer.exec("BEGIN IMMEDIATE; CREATE TABLE start_write_probe (x INTEGER);");
    } catch (const Error& error) {
        std::string message = refusal(file, error);
        try {
            writer.exec("ROLLBACK");
        } catch (const Error&) {
        }
        return failure(message);
    }
    try {
        writer.exec("ROLLBACK");
    } catch (const Error& error) {
        return failure(refusal(file, error));
    }
    return std::unique_ptr<db::Database>(new Database(file, std::move(*opened)));
}

} // namespace whiskly::server::storage::sqlite
