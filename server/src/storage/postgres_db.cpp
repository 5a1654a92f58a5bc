/*
 * Runs SQL on PostgreSQL through libpq and shares a bounded set of connections between threads. A
 * query gets its placeholders numbered and its parameters laid out in arrays, and `check` copies
 * the result into db::Rows; a failed statement ends in `fail`, which throws an Error classed by
 * its SQLSTATE. The pool lends connections as leases, opens more on demand and takes them back in
 * `give_back`; its mutex covers the bookkeeping, not the network traffic. `open` tests the
 * database over a first connection, which then becomes the pool's first member.
 */
#include "storage/postgres_db.hpp"

#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>

namespace whiskly::server::storage::postgres {

namespace {

using db::Error;
using db::Trouble;

// An empty SQLSTATE means the server reported no code, so the state of the connection decides.
// "57P01" counts as Lost even while libpq still believes the connection is up; "42P01" on a live
// connection is Other.
Trouble trouble_of(std::string_view sqlstate, bool connection_ok) {
    if (sqlstate.empty())
        return connection_ok ? Trouble::Other : Trouble::Lost;
    if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03")
        return Trouble::Conflict; // serialization failure, deadlock, lock not available
    if (sqlstate == "23505")
        return Trouble::Duplicate;
    if (sqlstate == "25006")
        return Trouble::Unwritable; // read-only transaction
    if (sqlstate == "XX001" || sqlstate == "XX002")
        return Trouble::Damaged;
    // Connection exceptions, and the server ending this session
    // (pg_terminate_backend, shutdown).
    if (sqlstate.starts_with("08") || sqlstate.starts_with("57P"))
        return Trouble::Lost;
    return connection_ok ? Trouble::Other : Trouble::Lost;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// Copies the text in one pass, tracking whether it is inside quotes or a "--" comment: "a = ? AND
// b = '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2". Numbers follow the order of
// appearance, so parameters must be added in that order.
std::string numbered_placeholders(std::string_view sql) {
    std::string out;
    // "?" grows by one character up to "$9" and by two from "$10", so the spare 16 cover twelve
    // placeholders; more just reallocate.
    out.reserve(sql.size() + 16);
    int next = 0;
    char quote = 0; // the quote character while inside quotes
    bool comment = false;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (comment) {
            comment = c != '\n';
        } else if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote leaves and enters again
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            comment = true;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++next);
            continue;
        }
        out += c;
    }
    return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& conninfo,
                                                     const std::string& application_name) {
    // Parsing first keeps a malformed URL's text out of the message: libpq
    // quotes the offending part, which may be the password.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
    if (!options) {
        PQfreemem(parse_error);
        return failure("the PostgreSQL URL is malformed");
    }
    PQconninfoFree(options);
    // The URL first, expanded into its parts; the names after it win over
    // the URL's own. Keepalives make a connection that silently went away
    // (a dropped route, a dead server) fail within a minute or so, which
    // matters most for the listening one, which otherwise waits forever; and
    // a server that doesn't answer at all can't hold up a connect (or a
    // stop waiting for one) for longer than the time-out.
    const char* keywords[] = {"dbname", "application_name", "keepalives", "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "connect_timeout",
                              nullptr};
    // Paired with the keywords by position. A silent peer is given up after 30 idle seconds and 3
    // probes 10 seconds apart, about 60 seconds in all.
    const char* values[] = {conninfo.c_str(), application_name.c_str(), "1", "30", "10", "3", "10",
                            nullptr};
    // The last argument makes libpq expand "dbname" as a URL or connection string; with 0 the
    // whole URL would be taken for a database name.
    pg_conn* connection = PQconnectdbParams(keywords, values, 1);
    if (!connection)
        return failure("out of memory");
    // A failed attempt still yields an object that must be finished, and its message has to be
    // copied first because PQfinish frees it.
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string error = trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return failure(error);
    }
    // Notices (a table that exists already, for example) are routine; they
    // would otherwise be printed on stderr.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(new Connection(connection));
}

Connection::~Connection() { PQfinish(connection_); }

// Takes ownership of `result`, which may be null when libpq couldn't produce one; the message then
// comes from the connection.
void Connection::fail(pg_result* result) {
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty())
        message = PQerrorMessage(connection_);
    message = trimmed(std::move(message));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // `state` points into the result, so it is copied before PQclear.
    const std::string sqlstate = state ? state : "";
    PQclear(result);
    throw Error(message.empty() ? "PostgreSQL failed" : message,
                trouble_of(sqlstate, PQstatus(connection_) == CONNECTION_OK));
}

// Takes ownership of `result` and copies every cell, so the Rows don't depend on libpq's memory. A
// status other than the two accepted ones ends in `fail`, which doesn't return.
db::Rows Connection::check(pg_result* result) {
    if (!result)
        fail(nullptr);
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result);
    db::Rows rows;
    const int columns = PQnfields(result);
    rows.start(columns);
    const int count = PQntuples(result);
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < columns; ++column) {
            // Asked first because PQgetvalue returns an empty string for NULL, which would make
            // the two look alike. The explicit length below keeps zero bytes inside binary values.
            if (PQgetisnull(result, row, column))
                rows.add_cell(std::nullopt);
            else
                rows.add_cell(std::string(PQgetvalue(result, row, column),
                                          static_cast<size_t>(PQgetlength(result, row, column))));
        }
    // "3" after an UPDATE of three rows, but an empty string after a command without a count, such
    // as CREATE TABLE, which std::stoll would reject.
    const char* tuples = PQcmdTuples(result);
    rows.set_changed(tuples && *tuples ? std::stoll(tuples) : 0);
    PQclear(result);
    return rows;
}

db::Rows Connection::query(std::string_view sql, const db::Params& params, db::Format format) {
    const std::string text = numbered_placeholders(sql);
    const auto& given = params.values();
    const size_t count = given.size();
    // Sized up front and never resized: `values` keeps pointers into these strings until the call
    // is done.
    std::vector<std::string> numbers(count);
    // Entries start out null, which libpq sends as SQL NULL, so the Null case has nothing to do.
    std::vector<const char*> values(count, nullptr);
    std::vector<int> lengths(count, 0), formats(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const auto& param = given[i];
        switch (param.kind) {
        case db::Param::Kind::Null: break;
        case db::Param::Kind::Text: values[i] = param.text.c_str(); break;
        case db::Param::Kind::Integer:
            numbers[i] = std::to_string(param.integer);
            values[i] = numbers[i].c_str();
            break;
        case db::Param::Kind::Bytes:
            // A null pointer would mean SQL NULL, not an empty value.
            values[i] = param.bytes.data() ? param.bytes.data() : "";
            lengths[i] = static_cast<int>(param.bytes.size());
            formats[i] = 1;
            break;
        }
    }
    // Applies to the whole result: with Bytes, an integer column also arrives in binary form, not
    // as digits.
    const int result_format = format == db::Format::Bytes ? 1 : 0;
    // No parameter types are given, so the server infers each from its place in the statement.
    return check(PQexecParams(connection_, text.c_str(), static_cast<int>(count), nullptr,
                              values.data(), lengths.data(), formats.data(), result_format));
}

// Unlike `query`, this leaves "?" alone and may hold several statements separated by semicolons,
// which PQexecParams refuses.
void Connection::exec(std::string_view sql) {
    const std::string text(sql);
    check(PQexec(connection_, text.c_str()));
}

// Reads libpq's own record without asking the server, so a dropped connection shows up only after
// some call has failed on it.
bool Connection::broken() const { return PQstatus(connection_) != CONNECTION_OK; }

// PQreset connects again with the same parameters. If that fails too, the connection stays broken
// and the next query throws Lost.
void Connection::reconnect_if_broken() {
    if (broken())
        PQreset(connection_);
}

int Connection::socket() const { return PQsocket(connection_); }

// Reads what has already arrived without waiting for more, so the list may be empty.
std::vector<Notification> Connection::notifications() {
    if (PQconsumeInput(connection_) == 0 || broken())
        throw Error(trimmed(PQerrorMessage(connection_)), Trouble::Lost);
    std::vector<Notification> arrived;
    while (PGnotify* notify = PQnotifies(connection_)) {
        // Both strings live inside the notification's own memory and are copied before it is
        // freed.
        arrived.push_back({notify->relname, notify->extra});
        PQfreemem(notify);
    }
    return arrived;
}

namespace {

// `connections_` owns every open connection, while `idle_` points to those not lent out. Holding
// them by unique_ptr keeps these pointers valid when the vector grows.
class Pool final : public Database {
public:
    Pool(std::string url, Options options, std::string name, std::unique_ptr<Connection> first)
        : url_(std::move(url)), options_(std::move(options)), name_(std::move(name)) {
        connections_.push_back(std::move(first));
        idle_.push_back(connections_.back().get());
    }

    db::Lease connection(db::Use use) override {
        std::unique_lock lock(mutex_);
        // At least 1: a negative size cast to size_t would otherwise become an enormous cap.
        const size_t cap = static_cast<size_t>(std::max(1, options_.pool_size));
        // Connects under way count as well. With a cap of 8, seven connections lent out and one
        // being opened, a caller waits.
        free_.wait(lock, [&] { return !idle_.empty() || connections_.size() + opening_ < cap; });
        if (idle_.empty()) {
            // Connecting takes a round trip or more: not under the lock.
            ++opening_;
            lock.unlock();
            auto opened = Connection::open(url_, options_.application_name);
            lock.lock();
            --opening_;
            if (!opened) {
                // The failed attempt gave up its slot, so one waiter can now try to connect
                // itself.
                free_.notify_one();
                throw Error("cannot connect to PostgreSQL: " + opened.error(), Trouble::Lost);
            }
            connections_.push_back(std::move(*opened));
            // The lock is held from here until the pop below, so no other thread can take the new
            // connection first.
            idle_.push_back(connections_.back().get());
        }
        Connection* connection = idle_.back();
        idle_.pop_back();
        // Out of `idle_`, the connection belongs to this thread alone, so a slow reconnect needn't
        // hold up the others.
        lock.unlock();
        connection->reconnect_if_broken();
        return db::Lease(*this, *connection, use);
    }

    std::string render(std::string_view schema_sql) const override {
        return db::render_types(schema_sql, "BIGINT", "BYTEA");
    }

    // Runs at the server's default isolation level, normally READ COMMITTED, where rows read
    // earlier can change unless they are locked.
    void begin_write(db::Connection& connection) const override { connection.exec("BEGIN"); }

    // Every query in the transaction sees the same snapshot. A write in it fails with SQLSTATE
    // 25006, which becomes Unwritable.
    void begin_snapshot(db::Connection& connection) const override {
        connection.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    }

    std::string_view row_lock() const override { return " FOR UPDATE"; }

    // Blocks until no other transaction holds `key`. The lock ends with the transaction, so it
    // needs an open one to last beyond this statement.
    void take_turns(db::Connection& connection, int64_t key) const override {
        connection.query("SELECT pg_advisory_xact_lock(?)", db::Params().add(key));
    }

    // An unknown table gives an empty list, and the order of the names isn't fixed.
    std::vector<std::string> columns_of(db::Connection& connection,
                                        std::string_view table) const override {
        const auto rows = connection.query("SELECT column_name FROM information_schema.columns "
                                           "WHERE table_schema = current_schema() AND table_name = ?",
                                           db::Params().add(table));
        std::vector<std::string> columns;
        for (int row = 0; row < rows.size(); ++row)
            columns.push_back(rows.text(row, 0));
        return columns;
    }

    std::string label() const override { return "PostgreSQL"; }
    std::string described() const override { return "the PostgreSQL database \"" + name_ + "\""; }
    std::string damaged(std::string_view detail) const override {
        return described() + " is damaged (" + std::string(detail) +
               "). Restore it from a backup, or point --database at an empty database to start "
               "afresh.";
    }

    Result<std::unique_ptr<Connection>> listener(const std::string& application_name) override {
        return Connection::open(url_, application_name);
    }

protected:
    // A broken connection is put back too; `connection` reopens it before lending it again.
    void give_back(db::Connection& connection, db::Use) override {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(static_cast<Connection*>(&connection));
        }
        free_.notify_one();
    }

private:
    std::string url_;
    Options options_;
    std::string name_;
    // Guards `connections_`, `idle_` and `opening_`.
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> idle_;
    // Connects now running outside the lock, each holding a place under the cap.
    size_t opening_ = 0;
};

} // namespace

Result<std::unique_ptr<Database>> open(const std::string& url, Options options) {
    auto connection = Connection::open(url, options.application_name);
    if (!connection)
        return failure("cannot connect to PostgreSQL: " + connection.error());
    std::string name;
    // Queries throw, but callers of `open` expect a Result, so errors are converted here.
    try {
        name = (*connection)->query("SELECT current_database()").text(0, 0);
        // A standby, or a database set to default_transaction_read_only,
        // takes no writes.
        const bool read_only =
            (*connection)->query("SELECT current_setting('transaction_read_only')").text(0, 0) ==
            "on";
        if (read_only)
            return failure("the PostgreSQL database \"" + name +
                           "\" is read-only (a standby, or default_transaction_read_only is on). "
                           "Point --database at a database the service may write.");
    } catch (const Error& error) {
        return failure(std::string("PostgreSQL: ") + error.what());
    }
    return std::unique_ptr<Database>(
        new Pool(url, std::move(options), std::move(name), std::move(*connection)));
}

} // namespace whiskly::server::storage::postgres
