#pragma once

// A thin layer over one libpq connection, private to the PostgreSQL store.
//
// Values always travel as parameters ($1, $2, ...), never inside the SQL
// text: in text form, except bytes (add_bytes), which go as they are. A failing statement throws `Error`; the store turns
// it into a failed Result at the edge of each storage call, so a storage
// operation reads as a straight run of statements.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace whiskly::server::storage::postgres {

class Error : public std::runtime_error {
public:
    Error(std::string message, std::string sqlstate)
        : std::runtime_error(std::move(message)), sqlstate_(std::move(sqlstate)) {}
    // The five-character SQLSTATE code; empty when the server sent none
    // (the connection broke, for example).
    const std::string& sqlstate() const { return sqlstate_; }

private:
    std::string sqlstate_;
};

inline constexpr std::string_view unique_violation = "23505";

// The parameters of one statement, in order.
class Params {
public:
    Params& add(std::string_view text) {
        values_.emplace_back(std::string(text));
        return *this;
    }
    Params& add(const std::string& text) { return add(std::string_view(text)); }
    Params& add(const char* text) { return add(std::string_view(text)); }
    Params& add(int64_t number) {
        values_.emplace_back(std::to_string(number));
        return *this;
    }
    Params& add(const std::optional<std::string>& text) {
        values_.push_back(text);
        return *this;
    }
    Params& add(const std::optional<int64_t>& number) {
        if (number)
            return add(*number);
        values_.emplace_back(std::nullopt);
        return *this;
    }
    // A bytea value in binary form: no escaping, and no text twice the size.
    // The view must stay valid until the statement has run.
    Params& add_bytes(std::string_view bytes) {
        values_.emplace_back(std::nullopt);
        binary_.resize(values_.size());
        binary_.back() = bytes;
        return *this;
    }
    const std::vector<std::optional<std::string>>& values() const { return values_; }
    // The bytes of parameter `index` when it was added with add_bytes().
    std::optional<std::string_view> bytes(size_t index) const {
        return index < binary_.size() ? binary_[index] : std::nullopt;
    }

private:
    std::vector<std::optional<std::string>> values_;
    std::vector<std::optional<std::string_view>> binary_;
};

// How a statement's result columns arrive: as text, or (for a bytea column)
// as the bytes themselves.
enum class Format { Text = 0, Binary = 1 };

class Row;

// The rows a statement answered, or the number of rows it changed.
class Rows {
public:
    explicit Rows(pg_result* result);
    Rows(Rows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows();

    int size() const;
    bool empty() const { return size() == 0; }
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t changed() const;

    bool null(int row, int column) const;
    std::string text(int row, int column) const;
    std::optional<std::string> optional_text(int row, int column) const;
    int64_t integer(int row, int column) const;
    std::optional<int64_t> optional_integer(int row, int column) const;

    Row row(int index) const;

private:
    pg_result* result_;
};

// One row of `Rows`, read by column like a SQLite query.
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

class Connection {
public:
    // Connects with a libpq connection string or URL. The failure message
    // never repeats `conninfo`, which may hold a password.
    static std::unique_ptr<Connection> open(const std::string& conninfo, std::string& error);
    ~Connection();

    // One statement with parameters.
    Rows query(std::string_view sql, const Params& params = {}, Format result = Format::Text);
    // One or more statements without parameters (schema changes, BEGIN).
    void exec(std::string_view sql);

    // A connection the server dropped (restart, failover) is opened again
    // before the next storage call instead of failing every call from then on.
    void reconnect_if_broken();

private:
    explicit Connection(pg_conn* connection) : connection_(connection) {}
    [[noreturn]] void fail(pg_result* result);
    Rows check(pg_result* result);

    pg_conn* connection_;
};

} // namespace whiskly::server::storage::postgres
