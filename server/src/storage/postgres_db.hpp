#pragma once

// The PostgreSQL driver, for deployments where several service nodes share
// one database: a pool of libpq connections per node, of configurable size.
// Values always travel as parameters, never inside the SQL text: as text,
// except bytes, which go as they are. The "?" of a query become "$1", "$2",
// ... here, so a query never holds a literal "?" of its own.
//
// Besides the pool, a node keeps one connection of its own that listens for
// notifications (the event bus); a pooled connection can't, since LISTEN
// lasts as long as the connection does.

#include "storage/db.hpp"
#include "support/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace whiskly::server::storage::postgres {

struct Options {
    // Connections a node opens at most; calls beyond them wait their turn.
    int pool_size = 8;
    // What pg_stat_activity shows for the node's connections.
    std::string application_name = "whiskly-server";
};

struct Notification {
    std::string channel;
    std::string payload;
};

// One libpq connection.
class Connection final : public db::Connection {
public:
    // Connects with a libpq URL or connection string, under
    // `application_name`. The failure message never repeats `conninfo`,
    // which may hold a password.
    static Result<std::unique_ptr<Connection>> open(const std::string& conninfo,
                                                    const std::string& application_name);
    ~Connection() override;

    db::Rows query(std::string_view sql, const db::Params& params = {},
                   db::Format format = db::Format::Text) override;
    void exec(std::string_view sql) override;

    // A connection the server dropped (restart, failover) is opened again
    // before it is lent out, instead of failing every call from then on.
    bool broken() const;
    void reconnect_if_broken();

    // For listening: the socket to wait on, and the notifications that
    // arrived on it. Throws Error(Lost) when the connection broke.
    int socket() const;
    std::vector<Notification> notifications();

private:
    explicit Connection(pg_conn* connection) : connection_(connection) {}
    [[noreturn]] void fail(pg_result* result);
    db::Rows check(pg_result* result);

    pg_conn* connection_;
};

// The database with its pool.
class Database : public db::Database {
public:
    // A connection of its own, outside the pool, for LISTEN.
    virtual Result<std::unique_ptr<Connection>> listener(const std::string& application_name) = 0;
};

// Connects with `url` (postgresql://... or postgres://...) and refuses a
// database the service can't use: unreachable, or read-only (a standby, or
// default_transaction_read_only). Messages never repeat the URL.
Result<std::unique_ptr<Database>> open(const std::string& url, Options options = {});

// `sql` with its "?" numbered "$1", "$2", ... (outside quotes and comments).
std::string numbered_placeholders(std::string_view sql);

} // namespace whiskly::server::storage::postgres
