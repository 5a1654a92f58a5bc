#include "app_server/app_server.hpp"

#include "ota/records.hpp"
#include "platform/app.hpp"
#include "support/media_type.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#ifndef MSG_MORE
#define MSG_MORE 0 // only a hint that more data follows
#endif

namespace whiskly::app_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// ---------------------------------------------------------------------------
// Request paths

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or the
// negated length of its longest well-formed prefix (at least 1) when the
// sequence is broken. Broken prefixes become one U+FFFD each, which is the
// replacement practice browsers follow.
int utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 == 0xE0) { length = 3; low = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) length = 3;
    else if (b0 == 0xED) { length = 3; high = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) length = 3;
    else if (b0 == 0xF0) { length = 4; low = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
    else if (b0 == 0xF4) { length = 4; high = 0x8F; }
    else return -1;
    for (int i = 1; i < length; ++i) {
        if (static_cast<size_t>(i) >= s.size())
            return -i;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return -i;
    }
    return length;
}

void decode_request_path(std::string_view target, std::string& out) {
    target = target.substr(0, target.find_first_of("?#"));

    // Bytes first; almost every path is ASCII and is finished then.
    out.clear();
    bool ascii = true;
    for (size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%' && i + 2 < target.size()) {
            const int high = hex_value(target[i + 1]), low = hex_value(target[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        out.push_back(c);
    }
    if (ascii)
        return;

    std::string text;
    text.reserve(out.size() + 8);
    std::string_view rest = out;
    while (!rest.empty()) {
        const int length = utf8_sequence(rest);
        if (length > 0) {
            text.append(rest.substr(0, length));
            rest.remove_prefix(length);
        } else {
            text.append("\xEF\xBF\xBD");
            rest.remove_prefix(-length);
        }
    }
    out = std::move(text);
}

// ---------------------------------------------------------------------------
// Answers

std::shared_ptr<const std::string> read_blob(const std::filesystem::path& path) {
    // O_NONBLOCK only matters for what is not a regular file: a FIFO planted
    // under a blob's name must not stall the server thread in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    try {
        auto bytes = std::make_shared<std::string>();
        bool ok = true;
        // Reserved first because of GCC 12's resize_and_overwrite, which
        // passes the grown capacity when it allocates (see embedded_bundle.cpp).
        bytes->reserve(static_cast<size_t>(info.st_size));
        bytes->resize_and_overwrite(static_cast<size_t>(info.st_size), [&](char* data, size_t size) {
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::read(fd, data + done, size - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ok = n == 0; // the file shrank: serve what is there
                    break;
                }
                done += static_cast<size_t>(n);
            }
            return done;
        });
        if (!ok)
            return nullptr;
        return bytes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const std::shared_ptr<const std::string>& not_found_body() {
    static const auto body = std::make_shared<const std::string>("not found");
    return body;
}

// ---------------------------------------------------------------------------
// The wire

// Parses requests keeping only the target and the Host field: the server
// answers from the target alone once the host is known to be its own, and the
// parser itself tracks what decides keep-alive. Bodies are read and dropped so
// that the next request on the connection lines up.
class RequestParser final : public http::basic_parser<true> {
public:
    // Pages only ever send small requests; these bound what a stray client
    // can make the server hold.
    static constexpr uint32_t max_header_bytes = 64 * 1024;
    static constexpr uint64_t max_body_bytes = 1024 * 1024;

    RequestParser(std::string& target, std::string& host) : target_(target), host_(host) {
        header_limit(max_header_bytes);
        body_limit(max_body_bytes);
        host_.clear();
    }

    http::verb method() const { return method_; }
    int version() const { return version_; }
    // How many Host fields the request had, and the last one's value.
    int host_fields() const { return host_fields_; }

private:
    void on_request_impl(http::verb method, beast::string_view, beast::string_view target,
                         int version, error_code&) override {
        method_ = method;
        version_ = version;
        target_.assign(target.data(), target.size());
    }
    void on_response_impl(int, beast::string_view, int, error_code&) override {}
    void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                       error_code&) override {
        if (name != http::field::host)
            return;
        ++host_fields_;
        host_.assign(value.data(), value.size());
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<uint64_t>&, error_code&) override {}
    size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(uint64_t, beast::string_view, error_code&) override {}
    size_t on_chunk_body_impl(uint64_t, beast::string_view body, error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    std::string& target_;
    std::string& host_;
    http::verb method_ = http::verb::unknown;
    int version_ = 11;
    int host_fields_ = 0;
};

// The names this server answers to. The pages ask for "localhost:PORT"; a
// tool on the machine may name a loopback address instead, and "localhost"
// may resolve to the IPv6 one. Any other name reached this socket because
// someone pointed it at the loopback address (a web site's name rebound to
// 127.0.0.1), and what such a page asks for must get nothing. A request
// without exactly one Host is refused too: every web view sends one.
bool host_is_ours(std::string_view host, int fields, uint16_t port) {
    if (fields != 1)
        return false;
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    if (host.substr(colon + 1) != std::string_view(digits, size_t(end - digits)))
        return false;
    const std::string_view name = host.substr(0, colon);
    return beast::iequals(beast::string_view(name.data(), name.size()), "localhost") ||
           name == "127.0.0.1" || name == "[::1]";
}

const std::shared_ptr<const std::string>& misdirected_body() {
    static const auto body = std::make_shared<const std::string>("misdirected request");
    return body;
}

std::string_view status_line(unsigned status) {
    switch (status) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 421: return "HTTP/1.1 421 Misdirected Request\r\n";
    default: return "HTTP/1.1 404 Not Found\r\n";
    }
}

// A media type comes from our own tables today; the check keeps a future
// mistake from splitting the response.
bool header_value_ok(std::string_view value) {
    for (char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

// Large embedded files go out with sendfile from an in-memory file holding
// the same bytes: the kernel then hands the pages to the socket instead of
// copying them out of our memory on every response, which is what dominates
// the cost of big scripts and images. Small files are cheaper to write
// directly. Only embedded bytes qualify: they never change and live as long
// as the bundle, so one copy per file serves every later request. Blobs are
// read afresh for every request and are written directly.
class FileMirrors {
public:
    static constexpr size_t min_size = 32 * 1024;

    ~FileMirrors() {
        for (auto& [_, mirror] : mirrors_)
            ::close(mirror.fd);
    }

    // The descriptor holding `bytes`, or -1 to write them directly.
    int find(const std::shared_ptr<const std::string>& bytes) {
        if (auto found = mirrors_.find(bytes.get()); found != mirrors_.end())
            return found->second.fd;
#if defined(__linux__)
        const int fd = ::memfd_create("whiskly-asset", MFD_CLOEXEC);
#else
        // Elsewhere every body is written from memory.
        const int fd = -1;
#endif
        if (fd < 0)
            return -1;
        for (size_t done = 0; done < bytes->size();) {
            const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        // Holding the bytes keeps their address from ever naming other bytes.
        mirrors_.emplace(bytes.get(), Mirror{bytes, fd});
        return fd;
    }

private:
    struct Mirror {
        std::shared_ptr<const std::string> bytes;
        int fd;
    };
    std::unordered_map<const std::string*, Mirror> mirrors_;
};

class Connection;

// The open connections, and the idle ones in the order they went idle. A
// connection is idle from its accept, or from the end of its last answer,
// until its next request has arrived whole; only idle connections are closed
// to make room, so an answer on its way is never cut off.
class Connections {
public:
    using Place = std::list<Connection*>::iterator;

    explicit Connections(size_t max) : max_(std::max<size_t>(max, 1)) {}

    void opened() { ++open_; }
    void closed() {
        --open_;
        if (on_room)
            on_room();
    }
    Place went_idle(Connection* connection) {
        idle_.push_back(connection);
        if (on_room)
            on_room();
        return std::prev(idle_.end());
    }
    void went_busy(Place place) { idle_.erase(place); }

    // Closes the connections idle longest, never `newest`, until the cap
    // holds. False when it cannot: every other one is answering a request.
    bool make_room(const Connection* newest);
    // Closes the connection idle longest, if there is one.
    void drop_oldest_idle();

    // Called when a connection closes or goes idle, so that accepting can
    // resume when it had to wait.
    std::function<void()> on_room;

private:
    size_t max_;
    size_t open_ = 0;
    std::list<Connection*> idle_;
};

struct Context {
    Context(std::shared_ptr<ota::RunningSlot> running, std::filesystem::path blob_directory,
            const platform::EmbeddedBundle& bundle, uint16_t port, const Limits& limits)
        : running(std::move(running)), blob_directory(std::move(blob_directory)), bundle(bundle),
          port(port), limits(limits), connections(limits.max_connections) {}

    std::shared_ptr<ota::RunningSlot> running;
    std::filesystem::path blob_directory;
    const platform::EmbeddedBundle& bundle;
    uint16_t port;
    Limits limits;
    FileMirrors mirrors;
    Connections connections;
};

// One client connection. Everything runs on the server thread's single
// io_context, so requests of all connections are answered one at a time and
// no connection state needs a lock.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Context& context)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), context_(context) {
        context_.connections.opened();
    }
    ~Connection() { close(); }

    // A new connection has the request time-out for its first request.
    void start() {
        went_idle();
        expire_after(context_.limits.request_timeout);
        read_request();
    }

    // Closed from outside, to make room for a newer connection.
    void drop() { close(); }

private:
    void read_request() {
        parser_.emplace(target_, host_);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, size_t) { self->on_request(ec); });
    }

    // Closes the connection when `limit` passes before the next call. Most
    // calls move the deadline later, and those only note it: the wait under
    // way wakes at the earlier time and waits on, so a busy keep-alive
    // connection costs no timer work per request.
    void expire_after(std::chrono::milliseconds limit) {
        deadline_at_ = std::chrono::steady_clock::now() + limit;
        if (!waiting_ || deadline_.expiry() > deadline_at_)
            wait_for_deadline();
    }

    void wait_for_deadline() {
        waiting_ = true;
        deadline_.expires_at(deadline_at_); // a wait under way ends as cancelled
        // A wait replaced after it had already finished is told apart by its
        // number, so it cannot close a connection that has moved on.
        deadline_.async_wait([self = shared_from_this(), number = ++wait_number_](error_code ec) {
            if (ec || number != self->wait_number_ || self->closed_)
                return;
            self->waiting_ = false;
            if (std::chrono::steady_clock::now() >= self->deadline_at_)
                return self->close();
            self->wait_for_deadline();
        });
    }

    void went_idle() {
        place_ = context_.connections.went_idle(this);
        idle_ = true;
    }
    void went_busy() {
        if (idle_)
            context_.connections.went_busy(place_);
        idle_ = false;
    }

    void on_request(error_code ec) {
        if (ec) // a closed, broken, oversized or late request: nothing to answer
            return close();
        went_busy();
        expire_after(context_.limits.response_timeout);
        const bool head = parser_->method() == http::verb::head;
        const int version = parser_->version();
        keep_alive_ = parser_->keep_alive();

        if (host_is_ours(host_, parser_->host_fields(), context_.port)) {
            decode_request_path(target_, path_);
            response_ = respond(*context_.running, context_.blob_directory, context_.bundle, path_);
        } else {
            // Nothing for a page under someone else's name, not even a hint
            // of what the server holds; and no second request either.
            response_ = Response{421, "text/plain", misdirected_body(), Response::Source::None};
            keep_alive_ = false;
        }
        write_head(version);

        const bool has_body = !head && response_.body && !response_.body->empty();
        mirror_ = -1;
        if (has_body && response_.source == Response::Source::Embedded &&
            response_.body->size() >= FileMirrors::min_size)
            mirror_ = context_.mirrors.find(response_.body);

        if (mirror_ >= 0)
            return send_head_then_mirror();
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::const_buffer()};
        if (has_body)
            buffers[1] = asio::buffer(*response_.body);
        asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, size_t) {
            self->on_written(ec);
        });
    }

    // The head is offered with MSG_MORE so that the kernel sends it in one
    // segment with the start of the body instead of on its own.
    void send_head_then_mirror() {
        sent_ = 0;
        ssize_t n;
        do
            n = ::send(socket_.native_handle(), head_.data(), head_.size(), MSG_MORE | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN)
            return on_written(error_code(errno, boost::system::system_category()));
        const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
        if (done == head_.size())
            return send_mirror();
        asio::async_write(socket_, asio::buffer(head_.data() + done, head_.size() - done),
                          [self = shared_from_this()](error_code ec, size_t) {
                              if (ec)
                                  return self->on_written(ec);
                              self->send_mirror();
                          });
    }

    // Sends the body from its mirror in slices, yielding to the other
    // connections between them as the ordinary writes do.
    void send_mirror() {
        static constexpr size_t slice = 1024 * 1024;
        const size_t size = response_.body->size();
        off_t offset = static_cast<off_t>(sent_);
#if defined(__linux__)
        const ssize_t n = ::sendfile(socket_.native_handle(), mirror_, &offset,
                                     std::min(slice, size - sent_));
#else
        const ssize_t n = -1; // never reached: no mirrors exist without sendfile
        errno = ENOSYS;
#endif
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return on_written(error_code(errno, boost::system::system_category()));
        if (n > 0)
            sent_ += static_cast<size_t>(n);
        if (sent_ == size)
            return on_written({});
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
            if (ec)
                return self->on_written(ec);
            self->send_mirror();
        });
    }

    void write_head(int version) {
        const size_t length = response_.body ? response_.body->size() : 0;
        head_.clear();
        head_.append(status_line(response_.status));
        if (!response_.media_type.empty() && header_value_ok(response_.media_type))
            head_.append("Content-Type: ").append(response_.media_type).append("\r\n");
        if (response_.status == 200)
            head_.append("Cache-Control: no-cache\r\n");
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
        head_.append("Content-Length: ").append(digits, end).append("\r\n");
        // HTTP/1.1 keeps connections open unless told otherwise; an HTTP/1.0
        // client that asked to keep it must hear that it was kept.
        if (!keep_alive_)
            head_.append("Connection: close\r\n");
        else if (version < 11)
            head_.append("Connection: keep-alive\r\n");
        head_.append("\r\n");
    }

    void on_written(error_code ec) {
        response_.body.reset();
        if (ec || !keep_alive_) // a client that went away is simply dropped
            return close();
        went_idle();
        expire_after(context_.limits.idle_timeout);
        read_request();
    }

    // Ends the connection once; whatever of its work is still pending then
    // finishes as cancelled.
    void close() {
        if (closed_)
            return;
        closed_ = true;
        went_busy();
        deadline_.cancel();
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        context_.connections.closed();
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::chrono::steady_clock::time_point deadline_at_;
    uint64_t wait_number_ = 0;
    bool waiting_ = false;
    Context& context_;
    Connections::Place place_;
    bool idle_ = false;
    bool closed_ = false;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    // Reused from request to request, so a keep-alive connection stops
    // allocating once they have grown to its largest request.
    std::string target_;
    std::string host_;
    std::string path_;
    std::string head_;
    Response response_;
    int mirror_ = -1;
    size_t sent_ = 0;
    bool keep_alive_ = true;
};

bool Connections::make_room(const Connection* newest) {
    while (open_ > max_) {
        const auto oldest = std::ranges::find_if(idle_, [&](const Connection* c) { return c != newest; });
        if (oldest == idle_.end())
            return false;
        (*oldest)->drop(); // leaves the list and the count
    }
    return true;
}

void Connections::drop_oldest_idle() {
    if (!idle_.empty())
        idle_.front()->drop();
}

class Listener {
public:
    Listener(tcp::acceptor acceptor, std::shared_ptr<ota::RunningSlot> running,
             std::filesystem::path blob_directory, const platform::EmbeddedBundle& bundle,
             uint16_t port, const Limits& limits)
        : acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()),
          context_(std::move(running), std::move(blob_directory), bundle, port, limits) {
        // Accepting waits while every connection is answering and the cap is
        // reached; the kernel holds newcomers until one closes or goes idle.
        context_.connections.on_room = [this] {
            if (waiting_for_room_) {
                waiting_for_room_ = false;
                accept();
            }
        };
    }

    void accept() {
        acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
            tcp::socket socket(acceptor_.get_executor());
            if (!ec)
                ec = accept_close_on_exec(socket);
            if (ec == asio::error::would_block || ec == asio::error::connection_aborted ||
                ec == asio::error::interrupted)
                return accept(); // the newcomer left again before it was taken
            if (ec) {
                // Out of descriptors (despite the cap, other parts of the
                // shell use them too) or a similar passing condition: give
                // one back and try again shortly instead of spinning.
                if (ec == asio::error::no_descriptors ||
                    ec == boost::system::errc::too_many_files_open_in_system)
                    context_.connections.drop_oldest_idle();
                retry_.expires_after(std::chrono::milliseconds(50));
                retry_.async_wait([this](error_code) { accept(); });
                return;
            }
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            // sendfile is called directly and must not block the thread.
            socket.native_non_blocking(true, ignored);
            auto connection = std::make_shared<Connection>(std::move(socket), context_);
            connection->start();
            if (context_.connections.make_room(connection.get()))
                accept();
            else
                waiting_for_room_ = true;
        });
    }

private:
    // The shell starts other programs (the web views' own processes among
    // them), and a connection they inherited would stay open in them after
    // the server closed it. So connections are taken close-on-exec from the
    // start, which asio's accept does not do.
    error_code accept_close_on_exec(tcp::socket& socket) {
#if defined(__linux__)
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
        const int fd = ::accept(acceptor_.native_handle(), nullptr, nullptr);
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        if (fd < 0)
            return error_code(errno, boost::system::system_category());
        error_code ec;
        socket.assign(acceptor_.local_endpoint(ec).protocol(), fd, ec);
        if (ec)
            ::close(fd);
        return ec;
    }

    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    Context context_;
    bool waiting_for_room_ = false;
};

} // namespace

std::string request_path(std::string_view target) {
    std::string path;
    decode_request_path(target, path);
    return path;
}

std::optional<std::pair<std::string, ota::FileRef>> resolve(const ota::Update& update,
                                                            std::string_view path) {
    const size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos)
        path = {};
    else
        path = path.substr(first, path.find_last_not_of('/') - first + 1);

    auto lookup = [&](std::string key) -> std::optional<std::pair<std::string, ota::FileRef>> {
        auto found = update.files.find(key);
        if (found == update.files.end())
            return std::nullopt;
        return std::pair{std::move(key), found->second};
    };
    if (!path.empty()) {
        const std::string p(path);
        if (auto found = lookup(p))
            return found;
        if (auto found = lookup(p + ".html"))
            return found;
        if (auto found = lookup(p + "/index.html"))
            return found;
    }
    return lookup("index.html");
}

Response respond(const ota::RunningSlot& running, const std::filesystem::path& blob_directory,
                 const platform::EmbeddedBundle& bundle, std::string_view path) {
    {
        // The lock covers resolving and reading the blob only: activation
        // waits for at most one of those, never for the network.
        std::shared_lock lock(running.lock);
        if (running.update) {
            if (auto found = resolve(*running.update, path)) {
                const auto& [key, file] = *found;
                std::shared_ptr<const std::string> bytes;
                auto source = Response::Source::Blob;
                if (file.embedded) {
                    source = Response::Source::Embedded;
                    if (auto asset = bundle.lookup("/" + key))
                        bytes = std::move(asset->bytes);
                } else if (ota::valid_content_hash(file.hash)) {
                    // A hash the download did not write (say "../x" or an
                    // absolute path) must never reach the file system as a name.
                    bytes = read_blob(blob_directory / file.hash);
                }
                if (bytes)
                    return Response{200, support::media_type(*bytes, key), std::move(bytes), source};
            }
        }
    }
    // The embedded lookup ends with "/index.html" itself, so when it finds
    // nothing there is no index page to fall back to either.
    if (auto asset = bundle.lookup(path))
        return Response{200, std::move(asset->media_type), std::move(asset->bytes),
                        Response::Source::Embedded};
    return Response{404, "text/plain", not_found_body(), Response::Source::None};
}

Limits Limits::for_this_process() {
    Limits limits;
    constexpr rlim_t floor = 16, ceiling = 512;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        limits.max_connections = ceiling;
    else
        limits.max_connections = std::clamp<rlim_t>(files.rlim_cur / 4, floor, ceiling);
    return limits;
}

platform::Status start(platform::App& app, uint16_t port, const Limits& limits) {
    auto io = std::make_unique<asio::io_context>(1);

    error_code ec;
    tcp::resolver resolver(*io);
    const auto addresses = resolver.resolve("localhost", std::to_string(port), ec);
    if (ec)
        return std::unexpected(ec.message());

    // Like an ordinary listener: the first address that can be bound wins,
    // and when none can, the last failure is the one reported.
    tcp::acceptor acceptor(*io);
    error_code failure = asio::error::host_not_found;
    for (const auto& entry : addresses) {
        const tcp::endpoint endpoint = entry.endpoint();
        // Close-on-exec from the start: a program the shell starts (the web
        // views' own processes) must not inherit the listener, or it would
        // hold the port after the shell has quit and the next run would have
        // to move to another origin.
#if defined(SOCK_CLOEXEC)
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC,
                                endpoint.protocol().protocol());
#else
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM, endpoint.protocol().protocol());
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
        if (fd < 0) {
            failure = error_code(errno, boost::system::system_category());
            continue;
        }
        acceptor.assign(endpoint.protocol(), fd, ec);
        if (ec)
            ::close(fd);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        // Connections are taken with accept4 once the listener is readable,
        // which must never block when a newcomer has left again.
        if (!ec)
            acceptor.native_non_blocking(true, ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            break;
        failure = ec;
        error_code ignored;
        if (acceptor.is_open())
            acceptor.close(ignored);
    }
    if (!acceptor.is_open())
        return std::unexpected(failure.message());

    const ota::Ota& ota = app.state<ota::Ota>();
    auto listener = std::make_unique<Listener>(std::move(acceptor), ota.running(),
                                               ota.blob_directory(), app.embedded(), port, limits);
    listener->accept();

    try {
        std::thread([io = std::move(io), listener = std::move(listener)] {
            // sendfile has no MSG_NOSIGNAL: a client that leaves mid-file
            // would raise SIGPIPE. Blocked here, it stays pending on this
            // thread alone and the call reports EPIPE instead.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            // A handler that throws (only allocation failure can) must not end
            // the server: the thread goes back to serving the others.
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return {};
}

} // namespace whiskly::app_server
