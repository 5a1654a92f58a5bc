#include "storage/postgres_db.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace whiskly::server::storage::postgres {

Rows::Rows(pg_result* result) : result_(result) {}

Rows::~Rows() { PQclear(result_); }

int Rows::size() const { return PQntuples(result_); }

int64_t Rows::changed() const {
    const char* tuples = PQcmdTuples(result_);
    int64_t value = 0;
    if (tuples && *tuples)
        std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), value);
    return value;
}

bool Rows::null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string Rows::text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<size_t>(PQgetlength(result_, row, column)));
}

std::optional<std::string> Rows::optional_text(int row, int column) const {
    if (null(row, column))
        return std::nullopt;
    return text(row, column);
}

int64_t Rows::integer(int row, int column) const {
    const char* value = PQgetvalue(result_, row, column);
    int64_t number = 0;
    std::from_chars(value, value + PQgetlength(result_, row, column), number);
    return number;
}

std::optional<int64_t> Rows::optional_integer(int row, int column) const {
    if (null(row, column))
        return std::nullopt;
    return integer(row, column);
}

std::unique_ptr<Connection> Connection::open(const std::string& conninfo, std::string& error) {
    // Parsing first keeps a malformed URL's text out of the message: libpq
    // quotes the offending part, which may be the password.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
    if (!options) {
        PQfreemem(parse_error);
        error = "the PostgreSQL URL is malformed";
        return nullptr;
    }
    PQconninfoFree(options);
    pg_conn* connection = PQconnectdb(conninfo.c_str());
    if (!connection) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        PQfinish(connection);
        return nullptr;
    }
    // Notices (a table that exists already, for example) are routine; they
    // would otherwise be printed on stderr.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(new Connection(connection));
}

Connection::~Connection() { PQfinish(connection_); }

void Connection::fail(pg_result* result) {
    std::string message = PQresultErrorMessage(result);
    if (message.empty())
        message = PQerrorMessage(connection_);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string sqlstate = state ? state : "";
    PQclear(result);
    throw Error(message.empty() ? "PostgreSQL failed" : message, std::move(sqlstate));
}

Rows Connection::check(pg_result* result) {
    if (!result)
        fail(nullptr);
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result);
    return Rows(result);
}

Rows Connection::query(std::string_view sql, const Params& params, Format result) {
    const std::string text(sql);
    const size_t count = params.values().size();
    std::vector<const char*> values;
    std::vector<int> lengths(count, 0), formats(count, 0);
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (const auto bytes = params.bytes(i)) {
            // A null pointer would mean SQL NULL, not an empty value.
            values.push_back(bytes->data() ? bytes->data() : "");
            lengths[i] = static_cast<int>(bytes->size());
            formats[i] = 1;
        } else {
            const auto& value = params.values()[i];
            values.push_back(value ? value->c_str() : nullptr);
        }
    }
    return check(PQexecParams(connection_, text.c_str(), static_cast<int>(count), nullptr,
                              values.data(), lengths.data(), formats.data(),
                              static_cast<int>(result)));
}

void Connection::exec(std::string_view sql) {
    const std::string text(sql);
    check(PQexec(connection_, text.c_str()));
}

void Connection::reconnect_if_broken() {
    if (PQstatus(connection_) != CONNECTION_OK)
        PQreset(connection_);
}

} // namespace whiskly::server::storage::postgres
