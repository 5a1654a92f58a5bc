// The bus between nodes that share one PostgreSQL database.
//
// Publishing is a NOTIFY on the channel below, from a pooled connection; a
// large event is inserted as a row and its notification names the row, in
// one transaction, so the row is there when the notification arrives.
// PostgreSQL hands notifications to every listener in the order their
// transactions committed, and the listening thread delivers them in that
// order, so one user's events keep theirs.

#include "realtime/bus.hpp"

#include "storage/postgres_db.hpp"
#include "support/crypto.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace whiskly::server::realtime {

namespace {

using nlohmann::json;
using storage::db::Params;

constexpr std::string_view channel = "whiskly_events";
// Rows left by nodes that stopped are removed by whoever is listening.
constexpr auto cleanup_every = 60s;

class PostgresBus final : public Bus {
public:
    PostgresBus(storage::postgres::Database& database, Subscriber& subscriber, BusOptions options)
        : database_(database), subscriber_(subscriber), options_(std::move(options)),
          name_("whiskly-server events " + std::to_string(::getpid())) {}

    ~PostgresBus() override {
        stop();
        if (wake_ >= 0)
            ::close(wake_);
    }

    Result<void> start() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0)
            return failure("cannot make the bus's wake-up descriptor");
        if (auto listening = listen(); !listening)
            return failure("cannot listen for events on PostgreSQL: " + listening.error());
        thread_ = std::thread([this] { run(); });
        return {};
    }

    Result<void> publish(const Event& event) override {
        const std::string text = encode(event);
        try {
            auto lease = database_.connection(storage::db::Use::Write);
            if (text.size() <= max_notification_bytes) {
                lease->query("SELECT pg_notify(?, ?)", Params().add(channel).add(text));
                return {};
            }
            const std::string id = crypto::random_token(16);
            const int64_t now = options_.clock();
            database_.begin_write(*lease);
            try {
                lease->query("INSERT INTO bus_events (id, user_id, body, created_at) VALUES (?, ?, ?, ?)",
                             Params().add(id).add(event.user_id).add(text).add(now));
                lease->query("SELECT pg_notify(?, ?)",
                             Params().add(channel).add(json({{"row", id}}).dump()));
                forget_old_rows(*lease, now);
                lease->exec("COMMIT");
            } catch (...) {
                try {
                    lease->exec("ROLLBACK");
                } catch (...) {
                }
                throw;
            }
            return {};
        } catch (const std::exception& error) {
            // The other nodes won't hear it, but this one's sockets must.
            subscriber_.deliver(event);
            return failure(error.what());
        }
    }

    void stop() override {
        if (stopping_.exchange(true))
            return;
        if (wake_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        }
        if (thread_.joinable())
            thread_.join();
        listener_.reset();
    }

private:
    void log(const std::string& line) const {
        if (options_.log)
            options_.log(line);
    }

    Result<void> listen() {
        auto opened = database_.listener(name_);
        if (!opened)
            return failure(opened.error());
        try {
            (*opened)->exec("LISTEN " + std::string(channel));
        } catch (const std::exception& error) {
            return failure(error.what());
        }
        listener_ = std::move(*opened);
        return {};
    }

    void forget_old_rows(storage::db::Connection& connection, int64_t now) {
        connection.query("DELETE FROM bus_events WHERE created_at < ?",
                         Params().add(now - options_.keep_rows_ms));
    }

    // Waits until the listening socket has something, the bus stops, or
    // `timeout` passes; false when stopping.
    bool wait(int socket, std::chrono::milliseconds timeout) {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {socket, POLLIN, 0}};
        ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
        return !stopping_;
    }

    void run() {
        auto next_cleanup = std::chrono::steady_clock::now() + cleanup_every;
        while (!stopping_) {
            try {
                // Notifications may wait in libpq's queue already (they
                // arrive during queries too), so the queue is emptied
                // before the socket is waited on.
                for (auto arrived = listener_->notifications(); !arrived.empty();
                     arrived = listener_->notifications())
                    for (const auto& notification : arrived)
                        hand_over(notification.payload);
                if (std::chrono::steady_clock::now() >= next_cleanup) {
                    forget_old_rows(*listener_, options_.clock());
                    next_cleanup = std::chrono::steady_clock::now() + cleanup_every;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next_cleanup - std::chrono::steady_clock::now());
                if (!wait(listener_->socket(), std::max(left, 1ms)))
                    return;
            } catch (const std::exception& error) {
                const auto* database = dynamic_cast<const storage::db::Error*>(&error);
                if (listener_->broken() ||
                    (database && database->trouble() == storage::db::Trouble::Lost)) {
                    log(std::string("[bus] the listening connection to PostgreSQL broke: ") +
                        error.what());
                    if (!reconnect())
                        return;
                } else {
                    // An event that could not be read is an event missed.
                    log(std::string("[bus] reading events failed: ") + error.what());
                    subscriber_.catch_up();
                    if (!wait(-1, 1s))
                        return;
                }
            }
        }
    }

    // Listens again, pausing longer after each failed try; then every
    // socket of this node catches up on what it may have missed. False when
    // the bus stopped meanwhile.
    bool reconnect() {
        listener_.reset();
        for (size_t attempt = 0;; ++attempt) {
            const auto& pauses = options_.reconnect_pauses;
            const auto pause = pauses.empty() ? 1s : pauses[std::min(attempt, pauses.size() - 1)];
            if (!wait(-1, pause))
                return false;
            if (auto listening = listen(); !listening) {
                log("[bus] listening again failed: " + listening.error());
                continue;
            }
            log("[bus] listening again; every socket catches up");
            subscriber_.catch_up();
            return true;
        }
    }

    void hand_over(const std::string& payload) {
        std::optional<Event> event;
        const json parsed = json::parse(payload, nullptr, false);
        if (parsed.is_object() && parsed.contains("row") && parsed["row"].is_string()) {
            const auto rows = listener_->query("SELECT body FROM bus_events WHERE id = ?",
                                               Params().add(parsed["row"].get<std::string>()));
            if (rows.empty()) {
                // Only a node that stalled for minutes gets here.
                log("[bus] a large event was removed before it was read");
                return;
            }
            event = decode(rows.text(0, 0));
        } else {
            event = decode(payload);
        }
        if (!event) {
            log("[bus] a notification that is no event was ignored");
            return;
        }
        subscriber_.deliver(*event);
    }

    storage::postgres::Database& database_;
    Subscriber& subscriber_;
    BusOptions options_;
    std::string name_; // the listening connection's application_name
    std::unique_ptr<storage::postgres::Connection> listener_;
    std::thread thread_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
};

} // namespace

Result<std::unique_ptr<Bus>> open_bus(storage::Storage& storage, Subscriber& subscriber,
                                      BusOptions options) {
    auto* postgres = dynamic_cast<storage::postgres::Database*>(&storage.database());
    if (!postgres)
        return std::unique_ptr<Bus>(new LocalBus(subscriber));
    auto bus = std::make_unique<PostgresBus>(*postgres, subscriber, std::move(options));
    if (auto started = bus->start(); !started)
        return failure(started.error());
    return std::unique_ptr<Bus>(std::move(bus));
}

} // namespace whiskly::server::realtime
