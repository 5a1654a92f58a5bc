#pragma once

// The service's HTTP server: the API under "/v1", the update service under
// "/ota", the browser edition at "/", CORS for the app's own origins, a cap
// on request bodies, one log line per request, and a graceful stop.
//
// Requests are read and answered on a small pool of threads; each
// connection's steps run in order on its own strand. "/socket/websocket" is
// the realtime channel (see web_socket.hpp); nothing under "/socket" or
// "/ota" falls back to the web app.

#include "api/api.hpp"
#include "ota/service.hpp"
#include "releases/releases.hpp"
#include "realtime/bus.hpp"
#include "realtime/channel.hpp"
#include "storage/storage.hpp"
#include "support/log.hpp"
#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace whiskly::server::net {

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0; // 0 picks a free port; port() tells which
    std::optional<std::filesystem::path> web_root;
    size_t max_body_bytes = 64 * 1024;
    int threads = 4;
    // Connections (requests and sockets) open at once, beyond which new ones
    // are closed as they come; 0 leaves room below the descriptor limit.
    size_t max_connections = 0;
    api::Options api;
    // Its public_url and log default to the API's.
    ota::Options ota;
    // The release host under "/whiskly/desktop/"; its public_url defaults
    // to the API's.
    releases::Options releases;
    realtime::Options realtime;
    log::Sink log;
};

class Server {
public:
    // Listens, and answers requests when this returns.
    static Result<std::unique_ptr<Server>> start(std::unique_ptr<storage::Storage> storage,
                                                 ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const;
    // The cap on open connections in force.
    size_t max_connections() const;
    // Connections holding a place under that cap now, realtime sockets
    // included; one the client has closed counts until the server notices.
    size_t open_connections() const;
    // "http://HOST:PORT": the origin of pages the service serves itself.
    std::string origin() const;

    // What the server's sockets hear from; publishing here reaches the
    // user's sockets on every node.
    realtime::Bus& bus();

    // Stops accepting, closes every realtime socket ("going away"), lets
    // requests in progress finish (for at most a few seconds), closes idle
    // connections and returns when every thread has ended. Calling it again
    // does nothing.
    void stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace whiskly::server::net
