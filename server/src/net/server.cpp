#include "net/server.hpp"

#include "net/request_head.hpp"
#include "net/static_files.hpp"
#include "net/web_socket.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace whiskly::server::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

class Connection;

// Limits on what one client can make the server hold or wait for.
constexpr auto io_timeout = 30s;       // reading one request (or idling between two), writing one answer
constexpr auto drain_timeout = 2s;     // reading what a refused client still sends
constexpr size_t max_drain_bytes = 1024 * 1024;
constexpr auto stop_grace = 5s;        // requests in progress may finish within this

// Methods and headers the app's pages send across origins.
constexpr std::string_view cors_methods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr std::string_view cors_headers = "accept, authorization, content-type, x-signature";

// What a log line may show of a path: printable ASCII, cut short. The
// query, where the realtime socket's token travels, is never part of it,
// and the log's sink hides a "token=" value that a client put in the path
// itself. A path comes from the client and must not forge log lines.
std::string loggable(std::string_view path) {
    constexpr size_t max = 200;
    std::string out;
    for (char c : path.substr(0, max))
        out += (c < 0x20 || c > 0x7E) ? '?' : c;
    if (path.size() > max)
        out += "...";
    return out;
}

// The open connections the descriptor limit leaves room for, with some to
// spare for the database's files and connections, the log and the
// listener: past the limit, accepting fails and nobody is answered.
size_t connections_within_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1'000'000;
    const auto descriptors = static_cast<size_t>(limit.rlim_cur);
    const size_t spare = std::clamp<size_t>(descriptors / 8, 64, 1024);
    return descriptors > 2 * spare ? descriptors - spare : descriptors / 2;
}

bool is_beast_http_error(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

} // namespace

struct Server::Impl {
    Impl(std::unique_ptr<storage::Storage> owned, ServerOptions o,
         std::function<std::unique_ptr<realtime::Bus>(realtime::Hub&)> open_bus)
        : options(std::move(o)),
          storage(std::move(owned)),
          hub(options.realtime.max_sockets_per_user),
          bus(open_bus(hub)),
          revocations(*bus, options.log),
          api(*storage, options.api, &revocations),
          ota(*storage, options.ota),
          releases(options.releases),
          realtime{realtime::authenticator_of(api), hub, ops, options.api.clock, options.realtime},
          web_sockets(realtime, options.log) {
        realtime::register_op_handlers(ops, {*storage, *bus, options.api.clock, options.log});
    }

    void log(std::string_view line) const {
        if (options.log)
            options.log(line);
    }
    void accept();

    // A place among the open connections, given back when the last holder
    // (the connection, then its socket) lets go; nothing at the cap.
    std::shared_ptr<void> take_slot() {
        if (open_connections.fetch_add(1) >= max_connections) {
            open_connections.fetch_sub(1);
            if (!at_cap.exchange(true))
                log("[http] " + std::to_string(max_connections) +
                    " connections are open, the most this server keeps: new ones are closed "
                    "until some end");
            return nullptr;
        }
        if (at_cap.exchange(false))
            log("[http] taking new connections again");
        struct Slot {
            std::atomic<size_t>& open;
            ~Slot() { open.fetch_sub(1); }
        };
        return std::make_shared<Slot>(open_connections);
    }

    ServerOptions options;
    std::unique_ptr<storage::Storage> storage;
    realtime::Hub hub;
    // Stopped by stop(), before the sockets it delivers to are gone.
    std::unique_ptr<realtime::Bus> bus;
    realtime::RevocationsToBus revocations;
    realtime::OpRegistry ops;
    api::Api api;
    ota::Service ota;
    releases::Host releases;
    realtime::Services realtime;
    // Declared before the io_context, like the connections below.
    WebSockets web_sockets;
    std::vector<std::string> own_origins;
    std::string origin;
    uint16_t port = 0;

    // Declared before the io_context: destroying it destroys pending
    // handlers, whose connections then unregister here.
    std::mutex mutex;
    std::condition_variable drained;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    size_t max_connections = 0;
    std::atomic<size_t> open_connections{0};
    std::atomic<bool> at_cap{false};

    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{asio::make_strand(ioc)};
    asio::steady_timer accept_retry{acceptor.get_executor()};
    std::vector<std::thread> threads;
};

namespace {

using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server::Impl& server, std::shared_ptr<void> slot)
        : stream_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

    ~Connection() {
        std::lock_guard lock(server_.mutex);
        server_.connections.erase(this);
        server_.drained.notify_all();
    }

    void start() {
        {
            std::lock_guard lock(server_.mutex);
            server_.connections.emplace(this, weak_from_this());
        }
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // Closes the connection unless it is answering a request; one that is
    // closes itself once the answer is written.
    void close_if_idle() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->busy_)
                self->close_now();
        });
    }

private:
    void read() {
        if (server_.stopping)
            return close_now();
        parser_.emplace();
        set_limits(*parser_, server_.options.max_body_bytes);
        stream_.expires_after(io_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Connection::on_read, shared_from_this()));
    }

    void on_read(error_code ec, size_t) {
        started_ = std::chrono::steady_clock::now();
        if (!ec) {
            busy_ = true;
            return answer();
        }
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            !is_beast_http_error(ec))
            return close_now(); // the client left, timed out, or the socket failed

        busy_ = true;
        if (fields_read(*parser_, ec))
            note_request(parser_->get());
        if (ec == http::error::body_limit)
            return refuse(413, "The request body is larger than " +
                                   std::to_string(server_.options.max_body_bytes) + " bytes.");
        if (ec == http::error::header_limit)
            return refuse(431, "The request headers are too large.");
        return refuse(400, "The request is not valid HTTP.");
    }

    void note_request(const http::request<http::string_body>& request) {
        auto head = head_of(request, server_.own_origins);
        method_ = std::move(head.method);
        path_ = std::move(head.path);
        cors_origin_ = std::move(head.cors_origin);
    }

    // Answers a request that cannot be read to its end, then closes.
    void refuse(unsigned status, std::string_view message) {
        api::Reply reply = api::error_reply("BAD_REQUEST", message);
        reply.status = status;
        auto& response = json_text(reply);
        response.keep_alive(false);
        drain_ = true;
        write(response);
    }

    void answer() {
        const auto& request = parser_->get();
        note_request(request);
        const bool keep_alive = request.keep_alive();
        const std::string_view path = path_;

        if (request.method() == http::verb::options) {
            auto& response = text(204, {}, {});
            response.erase(http::field::content_length); // a 204 has no body to measure
            if (!cors_origin_.empty()) {
                response.set(http::field::access_control_allow_methods, cors_methods);
                response.set(http::field::access_control_allow_headers, cors_headers);
                response.set(http::field::access_control_max_age, "600");
            }
            response.set(http::field::allow, cors_methods);
            response.keep_alive(keep_alive);
            return write(response);
        }

        if (path == "/v1" || path.starts_with("/v1/")) {
            std::string_view country;
            if (server_.options.api.config.country_header)
                country = request[*server_.options.api.config.country_header];
            const std::string address = client_address(request);
            const api::Request call{
                .method = request.method_string(),
                .path = path,
                .body = request.body(),
                .authorization = request[http::field::authorization],
                .signature = request["x-signature"],
                .country = country,
                .client_address = address,
            };
            auto& response = json_text(server_.api.handle(call));
            // Answers carry tokens and account data: no cache may keep them.
            response.set(http::field::cache_control, "no-store");
            response.keep_alive(keep_alive);
            return write(response);
        }

        if (path == "/socket" || path.starts_with("/socket/")) {
            auto refusal = upgrade_refusal(request, path);
            if (!refusal) {
                if (auto admitted = server_.web_sockets.admit(client_address(request))) {
                    // The socket owns the connection from here on.
                    closed_ = true;
                    return server_.web_sockets.upgrade(std::move(stream_), parser_->release(),
                                                       std::move(*admitted), std::move(slot_));
                }
                // The connection closes after the answer: a client refused
                // here keeps no descriptor while it waits to try again.
                auto& response = json_text(api::error_reply(
                    "RATE_LIMITED", "Too many sockets from this address have joined no topic."));
                response.keep_alive(false);
                return write(response);
            }
            auto& response = json_text(*refusal);
            response.keep_alive(keep_alive);
            return write(response);
        }

        if (path == "/ota" || path.starts_with("/ota/"))
            return answer_ota(request, keep_alive);

        if (path == "/whiskly" || path.starts_with("/whiskly/"))
            return answer_release(request, keep_alive);

        return answer_static(request, keep_alive);
    }

    void answer_release(const http::request<http::string_body>& request, bool keep_alive) {
        const releases::Reply reply = server_.releases.handle({
            .method = request.method_string(),
            .path = path_,
            .host = request[http::field::host],
            .own_origin = server_.origin,
        });
        const bool head = request.method() == http::verb::head;
        http::file_body::value_type body;
        error_code ec;
        if (reply.file)
            body.open(reply.file->c_str(), beast::file_mode::scan, ec);
        if (!reply.file || ec || head) {
            const size_t size = reply.file ? (ec ? 0 : size_t(body.size())) : reply.body.size();
            const bool gone = reply.file && ec;
            auto& response = gone ? text(404, "text/plain; charset=utf-8", "not found")
                                  : text(reply.status, reply.content_type,
                                         head ? std::string() : reply.body);
            if (head && !gone)
                response.content_length(size);
            if (!gone)
                for (const auto& [name, value] : reply.headers)
                    response.set(name, value);
            response.keep_alive(keep_alive);
            return write(response);
        }
        file_.emplace(http::status::ok, 11);
        file_->set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers)
            file_->set(name, value);
        file_->body() = std::move(body);
        file_->prepare_payload();
        common_headers(*file_);
        file_->keep_alive(keep_alive);
        status_ = 200;
        write(*file_);
    }

    void answer_ota(const http::request<http::string_body>& request, bool keep_alive) {
        const ota::Request call{
            .method = request.method_string(),
            .path = path_,
            .header = [&request](std::string_view name) { return request[name]; },
            .own_origin = server_.origin,
        };
        ota::Reply reply = server_.ota.handle(call);
        const bool head = request.method() == http::verb::head;
        const size_t size = reply.body.size();
        auto& response = text(reply.status, reply.content_type,
                              head ? std::string() : std::move(reply.body));
        if (head)
            response.content_length(size);
        for (auto& [name, value] : reply.headers)
            response.set(name, value);
        response.keep_alive(keep_alive);
        return write(response);
    }

    // Whom the rate limits count: the proxy's word when one is configured
    // (the first address of its header), else the connection's peer.
    std::string client_address(const http::request<http::string_body>& request) {
        if (const auto& header = server_.options.api.config.address_header) {
            std::string_view value = request[*header];
            value = value.substr(0, value.find(','));
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ')
                value.remove_suffix(1);
            if (!value.empty())
                return std::string(value.substr(0, 64));
        }
        error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        return ec ? std::string("unknown") : peer.address().to_string();
    }

    void answer_static(const http::request<http::string_body>& request, bool keep_alive) {
        const bool head = request.method() == http::verb::head;
        if (!head && request.method() != http::verb::get) {
            auto& response = text(405, "text/plain; charset=utf-8", "method not allowed");
            response.set(http::field::allow, "GET, HEAD");
            response.keep_alive(keep_alive);
            return write(response);
        }
        std::optional<std::filesystem::path> file;
        if (server_.options.web_root)
            if (auto decoded = decode_path(path_))
                file = resolve_static(*server_.options.web_root, *decoded);
        http::file_body::value_type body;
        error_code ec;
        if (file)
            body.open(file->c_str(), beast::file_mode::scan, ec);
        if (!file || ec) {
            auto& response = text(404, "text/plain; charset=utf-8", "not found");
            response.keep_alive(keep_alive);
            return write(response);
        }
        const auto media_type = media_type_of(*file);
        if (head) {
            auto& response = text(200, media_type, {});
            response.content_length(body.size());
            static_headers(response);
            response.keep_alive(keep_alive);
            return write(response);
        }
        file_.emplace(http::status::ok, 11);
        file_->set(http::field::content_type, media_type);
        file_->body() = std::move(body);
        file_->prepare_payload();
        static_headers(*file_);
        common_headers(*file_);
        file_->keep_alive(keep_alive);
        status_ = 200;
        write(*file_);
    }

    template <class Message>
    static void static_headers(Message& response) {
        // The edition changes with every build; revalidating keeps a phone
        // from running stale pages.
        response.set(http::field::cache_control, "no-cache");
        response.set("x-content-type-options", "nosniff");
    }

    template <class Message>
    void common_headers(Message& response) {
        response.set(http::field::server, "whiskly-server");
        // Answers differ by origin, so caches must keep them apart.
        response.set(http::field::vary, "Origin");
        if (!cors_origin_.empty())
            response.set(http::field::access_control_allow_origin, cors_origin_);
    }

    StringResponse& text(unsigned status, std::string_view media_type, std::string body) {
        text_.emplace(static_cast<http::status>(status), 11);
        if (!media_type.empty())
            text_->set(http::field::content_type, media_type);
        text_->body() = std::move(body);
        text_->prepare_payload();
        common_headers(*text_);
        status_ = status;
        return *text_;
    }

    StringResponse& json_text(const api::Reply& reply) {
        return text(reply.status, "application/json; charset=utf-8",
                    reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    template <class Message>
    void write(Message& message) {
        stream_.expires_after(io_timeout);
        http::async_write(stream_, message,
                          [self = shared_from_this(), keep = message.keep_alive()](error_code ec, size_t) {
                              self->on_write(ec, keep);
                          });
    }

    void on_write(error_code ec, bool keep_alive) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started_)
                            .count();
        server_.log("[http] " + (method_.empty() ? std::string("-") : method_) + " " +
                    (path_.empty() ? std::string("-") : loggable(path_)) + " " +
                    std::to_string(status_) + " " + std::to_string(ms) + "ms");
        busy_ = false;
        text_.reset();
        file_.reset();
        method_.clear();
        path_.clear();
        cors_origin_.clear();
        if (ec)
            return close_now();
        if (drain_)
            return drain_then_close();
        if (!keep_alive || server_.stopping)
            return close_gracefully();
        read();
    }

    void close_gracefully() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        close_now();
    }

    // A client refused before its request was read may still be sending.
    // Closing with unread bytes would reset the connection, and the reset can
    // overtake the answer; so the rest is read and dropped (bounded) first.
    void drain_then_close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(drain_timeout);
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(drain_buffer_),
                                [self = shared_from_this()](error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > max_drain_bytes)
                                        return self->close_now();
                                    self->drain();
                                });
    }

    void close_now() {
        if (closed_)
            return;
        closed_ = true;
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Server::Impl& server_;
    std::shared_ptr<void> slot_; // this connection's place among the server's open ones
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<StringResponse> text_;
    std::optional<FileResponse> file_;
    std::string method_, path_, cors_origin_;
    unsigned status_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool busy_ = false;
    bool drain_ = false;
    bool closed_ = false;
    size_t drained_ = 0;
    std::array<char, 4096> drain_buffer_{};
};

} // namespace

void Server::Impl::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Usually out of file descriptors: try again shortly instead of
            // spinning on the same failure.
            log("[http] accepting a connection failed: " + ec.message());
            accept_retry.expires_after(100ms);
            accept_retry.async_wait([this](error_code e) {
                if (!e && !stopping)
                    accept();
            });
            return;
        }
        if (stopping) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        auto slot = take_slot();
        if (!slot) {
            // Closed at once, so the listener never runs out of
            // descriptors and every other client is still answered.
            error_code ignored;
            socket.close(ignored);
            return accept();
        }
        // Answers and channel frames are small and sent one after another;
        // held back until the peer acknowledges the one before (Nagle's
        // rule, meeting the peer's delayed acknowledgements), each could
        // wait tens of milliseconds.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), *this, std::move(slot))->start();
        accept();
    });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

uint16_t Server::port() const { return impl_->port; }

size_t Server::max_connections() const { return impl_->max_connections; }

size_t Server::open_connections() const { return impl_->open_connections.load(); }

realtime::Bus& Server::bus() { return *impl_->bus; }

std::string Server::origin() const { return impl_->origin; }

Result<std::unique_ptr<Server>> Server::start(std::unique_ptr<storage::Storage> storage,
                                              ServerOptions options) {
    if (!storage)
        return failure("the server needs a store");
    // Every line the server writes passes here, whoever wrote it: an
    // address with a session token in it never reaches the log as it is.
    options.log = log::hiding_tokens(std::move(options.log));
    options.api.log = options.api.log ? log::hiding_tokens(std::move(options.api.log)) : options.log;
    if (!options.api.clock)
        options.api.clock = system_clock();
    if (!options.ota.public_url)
        options.ota.public_url = options.api.config.public_url;
    if (!options.releases.public_url)
        options.releases.public_url = options.api.config.public_url;
    options.ota.log = options.ota.log ? log::hiding_tokens(std::move(options.ota.log)) : options.log;
    const std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec)
        return failure("cannot listen on \"" + options.host + "\": not an IP address");
    const uint16_t wanted_port = options.port;
    const int thread_count = std::max(1, options.threads);

    // The bus delivers to the hub, which lives in the server: it is opened
    // with it, and a bus that can't listen stops the start.
    storage::Storage& store = *storage;
    std::string bus_failure;
    realtime::BusOptions bus_options{.log = options.log, .clock = options.api.clock};
    auto impl = std::make_unique<Impl>(
        std::move(storage), std::move(options),
        [&](realtime::Hub& hub) -> std::unique_ptr<realtime::Bus> {
            auto opened = realtime::open_bus(store, hub, std::move(bus_options));
            if (opened)
                return std::move(*opened);
            bus_failure = opened.error();
            return std::make_unique<realtime::LocalBus>(hub);
        });
    if (!bus_failure.empty())
        return failure(bus_failure);
    const tcp::endpoint endpoint(address, wanted_port);
    const auto where = [&] {
        return (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(wanted_port);
    };
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return failure("cannot listen on " + where() + ": " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->origin = "http://" + (address.is_v6() ? "[" + host + "]" : host) + ":" +
                   std::to_string(impl->port);
    impl->own_origins.push_back(impl->origin);
    if (impl->options.api.config.public_url)
        impl->own_origins.push_back(*impl->options.api.config.public_url);

    impl->max_connections = impl->options.max_connections;
    if (impl->max_connections == 0)
        impl->max_connections = connections_within_descriptor_limit();
    impl->work.emplace(impl->ioc.get_executor());
    asio::post(impl->acceptor.get_executor(), [raw = impl.get()] { raw->accept(); });
    for (int i = 0; i < thread_count; ++i)
        impl->threads.emplace_back([raw = impl.get()] {
            for (;;) {
                try {
                    raw->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    raw->log(std::string("[http] a request handler failed: ") + e.what());
                } catch (...) {
                    raw->log("[http] a request handler failed");
                }
            }
        });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            return;
        s.stopped = true;
    }
    s.stopping = true;
    asio::post(s.acceptor.get_executor(), [&s] {
        error_code ignored;
        s.acceptor.close(ignored);
        s.accept_retry.cancel();
    });
    // Nothing more reaches the sockets from other nodes, which hear "going
    // away" at once and close while requests finish.
    s.bus->stop();
    s.hub.stop();
    s.web_sockets.close_all();

    // A connection accepted just as the stop began can register after a
    // pass, so idle connections are asked to close until none is left or the
    // grace period is over.
    const auto deadline = std::chrono::steady_clock::now() + stop_grace;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::weak_ptr<Connection>> open;
        {
            std::lock_guard lock(s.mutex);
            for (const auto& [_, weak] : s.connections)
                open.push_back(weak);
        }
        for (const auto& weak : open)
            if (auto connection = weak.lock())
                connection->close_if_idle();
        std::unique_lock lock(s.mutex);
        if (s.drained.wait_for(lock, 100ms, [&] { return s.connections.empty(); }))
            break;
    }
    s.web_sockets.wait_closed(deadline);
    // For load tests: the service's own share of a push's round trip.
    if (s.web_sockets.push_times().count() > 0)
        s.log("[socket] pushes from read to answer written: " +
              s.web_sockets.push_times().summary());
    s.work.reset();
    s.ioc.stop();
    for (auto& thread : s.threads)
        thread.join();
    s.threads.clear();
    // The close posted above may never have run: stopping the io_context
    // drops handlers still queued, and with no connection to wait for the
    // stop comes at once. No thread is left now, so the listener is closed
    // here, and nothing can connect once stop() returns.
    error_code ignored;
    s.acceptor.close(ignored);
}

} // namespace whiskly::server::net
