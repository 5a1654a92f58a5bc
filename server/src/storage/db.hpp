#pragma once

// The small database interface the service's storage is written over, with
// one driver per database: SQLite (sqlite_db.hpp, the embedded default, one
// node) and PostgreSQL (postgres_db.hpp, shared by several service nodes).
//
// Queries are written once, in the SQL both databases speak, with "?" for
// each parameter. The few things the two really differ in are answered by
// the driver, never spelled out in a query:
//   - placeholders: "?" as written (SQLite), or "$1", "$2", ... (the
//     PostgreSQL driver numbers them);
//   - column types in the schema: {int64} and {bytes} stand for INTEGER and
//     BLOB, or BIGINT and BYTEA (render());
//   - starting a transaction that writes: BEGIN IMMEDIATE takes SQLite's one
//     write lock at once, PostgreSQL locks rows as it goes (begin_write());
//   - starting one that only reads, all of it as of one moment: a reader's
//     BEGIN on SQLite (in WAL mode it keeps the snapshot of its first read),
//     REPEATABLE READ on PostgreSQL (begin_snapshot());
//   - locking a row until the transaction ends: "FOR UPDATE", which SQLite
//     doesn't need because its write lock covers every row (row_lock());
//   - taking turns with other nodes on a named lock: an advisory lock on
//     PostgreSQL, nothing on SQLite (take_turns());
//   - the columns of a table (columns_of()).
// Upserts ("ON CONFLICT ... DO NOTHING") and "RETURNING" are the same in
// both. "Now" is never asked of the database: times come from the service's
// clock, so every node and both databases agree, with the tests' clock too.
//
// A failing statement throws db::Error, which the storage turns into a
// failed Result at the edge of each call, so an operation reads as a
// straight run of statements.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::server::storage::db {

// What kind of failure an Error is, for deciding what to do about it.
enum class Trouble {
    Other,
    Conflict,   // a deadlock, a serialization failure, a lock not granted in time: try again
    Duplicate,  // a unique key refused the row
    Damaged,    // the file is not a database, or its pages are inconsistent
    Unwritable, // the database, its file or its folder can't be written
    Lost,       // the connection broke (a restart, a failover)
};

class Error : public std::runtime_error {
public:
    Error(std::string message, Trouble trouble)
        : std::runtime_error(std::move(message)), trouble_(trouble) {}
    Trouble trouble() const { return trouble_; }

private:
    Trouble trouble_;
};

struct Param {
    enum class Kind { Null, Text, Integer, Bytes } kind = Kind::Null;
    std::string text;
    int64_t integer = 0;
    std::string_view bytes; // borrowed: valid until the statement has run
};

// The parameters of one statement, in the order of its "?".
class Params {
public:
    Params& add(std::string_view text) {
        values_.push_back({Param::Kind::Text, std::string(text), 0, {}});
        return *this;
    }
    Params& add(const std::string& text) { return add(std::string_view(text)); }
    Params& add(const char* text) { return add(std::string_view(text)); }
    Params& add(int64_t number) {
        values_.push_back({Param::Kind::Integer, {}, number, {}});
        return *this;
    }
    Params& add(int number) { return add(static_cast<int64_t>(number)); }
    Params& add(const std::optional<std::string>& text) {
        return text ? add(std::string_view(*text)) : add_null();
    }
    Params& add(const std::optional<int64_t>& number) { return number ? add(*number) : add_null(); }
    Params& add_null() {
        values_.push_back({});
        return *this;
    }
    // Bytes that need not be text (a BLOB, a bytea), passed as they are:
    // no escaping, no copy. The view must stay valid until the statement
    // has run.
    Params& add_bytes(std::string_view bytes) {
        values_.push_back({Param::Kind::Bytes, {}, 0, bytes});
        return *this;
    }
    const std::vector<Param>& values() const { return values_; }

private:
    std::vector<Param> values_;
};

class Row;

// What a statement answered: its rows, read by row and column, and how many
// rows an INSERT, UPDATE or DELETE changed. A NULL reads as "" or 0 unless
// asked for as optional.
class Rows {
public:
    int size() const { return columns_ == 0 ? 0 : static_cast<int>(cells_.size()) / columns_; }
    bool empty() const { return size() == 0; }
    int64_t changed() const { return changed_; }

    bool null(int row, int column) const { return !cell(row, column).has_value(); }
    std::string text(int row, int column) const { return cell(row, column).value_or(""); }
    std::optional<std::string> optional_text(int row, int column) const { return cell(row, column); }
    int64_t integer(int row, int column) const;
    std::optional<int64_t> optional_integer(int row, int column) const;

    Row row(int index) const;

    // For the drivers, which fill it row by row.
    void start(int columns) { columns_ = columns; }
    void add_cell(std::optional<std::string> value) { cells_.push_back(std::move(value)); }
    void set_changed(int64_t changed) { changed_ = changed; }

private:
    const std::optional<std::string>& cell(int row, int column) const {
        return cells_.at(static_cast<size_t>(row * columns_ + column));
    }

    int columns_ = 0;
    std::vector<std::optional<std::string>> cells_;
    int64_t changed_ = 0;
};

// One row of `Rows`, read by column.
class Row {
public:
    Row(const Rows& rows, int index) : rows_(rows), index_(index) {}
    std::string text(int column) const { return rows_.text(index_, column); }
    std::optional<std::string> optional_text(int column) const {
        return rows_.optional_text(index_, column);
    }
    int64_t integer(int column) const { return rows_.integer(index_, column); }
    std::optional<int64_t> optional_integer(int column) const {
        return rows_.optional_integer(index_, column);
    }

private:
    const Rows& rows_;
    int index_;
};

inline Row Rows::row(int index) const { return Row(*this, index); }

// How a statement's columns arrive: as text, or, for a query whose every
// column holds bytes, as the bytes themselves (PostgreSQL would otherwise
// send a bytea as hex, twice its size).
enum class Format { Text, Bytes };

// One connection, used by one thread at a time.
class Connection {
public:
    virtual ~Connection() = default;
    // One statement with parameters.
    virtual Rows query(std::string_view sql, const Params& params = {},
                       Format format = Format::Text) = 0;
    // One or more statements without parameters (schema changes, COMMIT).
    virtual void exec(std::string_view sql) = 0;
};

enum class Use {
    Read,  // single statements that only read
    Write, // a transaction that may write
};

class Database;

// A borrowed connection, given back when the lease ends.
class Lease {
public:
    Lease(Database& owner, Connection& connection, Use use)
        : owner_(&owner), connection_(&connection), use_(use) {}
    Lease(Lease&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), connection_(other.connection_),
          use_(other.use_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

private:
    Database* owner_;
    Connection* connection_;
    Use use_;
};

// A database: where connections come from, and the dialect it speaks.
// Safe to use from any thread.
class Database {
public:
    virtual ~Database() = default;

    // A connection for `use`; waits while every suitable one is lent out.
    // Throws Error when none can be opened.
    virtual Lease connection(Use use) = 0;

    // The dialect (see the top of this file).
    virtual std::string render(std::string_view schema_sql) const = 0;
    virtual void begin_write(Connection& connection) const = 0;
    virtual void begin_snapshot(Connection& connection) const = 0;
    virtual std::string_view row_lock() const = 0;
    virtual void take_turns(Connection& connection, int64_t key) const = 0;
    virtual std::vector<std::string> columns_of(Connection& connection,
                                                std::string_view table) const = 0;

    // For messages, never holding a password: what a message about the
    // database starts with ("/srv/whiskly.sqlite3", "PostgreSQL"), the
    // database in a sentence ("the database /srv/whiskly.sqlite3", "the
    // PostgreSQL database \"whiskly\""), and what the operator is told when
    // its schema is damaged.
    virtual std::string label() const = 0;
    virtual std::string described() const = 0;
    virtual std::string damaged(std::string_view detail) const = 0;

protected:
    friend class Lease;
    virtual void give_back(Connection& connection, Use use) = 0;
};

inline Lease::~Lease() {
    if (owner_)
        owner_->give_back(*connection_, use_);
}

// Replaces each {int64} and {bytes} of `sql` by the given type names.
std::string render_types(std::string_view sql, std::string_view int64, std::string_view bytes);

} // namespace whiskly::server::storage::db
