#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the shell's clients. Each
// connection is served on its own thread, so a handler may block (to hold a
// transfer open while the test does something else) without stopping the
// others. Every answer closes its connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace whiskly::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
    std::string method;
    std::string target;
    HeaderList headers; // as sent, in order

    // The value of the first header of that name (exact spelling), or empty.
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return {};
    }
};

struct TestReply {
    enum class Send {
        Whole,
        // Announces the whole body, sends half of it and hangs up.
        HalfBody,
        // Never answers; the connection stays open until the client leaves
        // or the server stops.
        Nothing,
        // Announces no length: the body ends when the connection closes.
        WithoutLength,
    };

    unsigned status = 200;
    HeaderList headers;
    std::string body;
    Send send = Send::Whole;
};

class HttpTestServer {
public:
    using Handler = std::function<TestReply(const TestRequest&)>;

    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot start the test HTTP server");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~HttpTestServer() { stop(); }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Stops accepting, wakes every connection that is held open, and waits
    // for all of them. Afterwards the port refuses connections.
    void stop() {
        if (stopped_.exchange(true))
            return;
        (void)!::write(stop_[1], "x", 1);
        acceptor_.join();
        std::list<Connection> connections;
        {
            std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        for (auto& connection : connections)
            connection.thread.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    uint16_t port() const { return port_; }
    std::string url(std::string_view path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<TestRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t count(std::string_view target) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& request : requests_)
            n += request.target == target;
        return n;
    }

private:
    // Waits for `fd` to be readable; false when the server stops first.
    bool wait_readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return false;
            if (fds[0].revents)
                return true;
        }
    }

    void accept_loop() {
        while (wait_readable(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard lock(mutex_);
            // Finished connections are joined as new ones come, so a long
            // test does not pile up threads.
            connections_.remove_if([](Connection& connection) {
                if (!*connection.done)
                    return false;
                connection.thread.join();
                return true;
            });
            auto done = std::make_shared<std::atomic<bool>>(false);
            connections_.push_back({std::thread([this, client, done] {
                                        serve(client);
                                        ::close(client);
                                        *done = true;
                                    }),
                                    done});
        }
    }

    static void send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(size_t(n));
        }
    }

    void serve(int client) {
        std::string received;
        size_t end;
        while ((end = received.find("\r\n\r\n")) == std::string::npos) {
            if (!wait_readable(client))
                return;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            received.append(buffer, size_t(n));
        }
        TestRequest request;
        std::string_view head(received.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        request.method = std::string(line.substr(0, line.find(' ')));
        line.remove_prefix(std::min(line.size(), line.find(' ') + 1));
        request.target = std::string(line.substr(0, line.find(' ')));
        while (line_end != std::string_view::npos) {
            head.remove_prefix(line_end + 2);
            line_end = head.find("\r\n");
            std::string_view field = head.substr(0, line_end);
            const auto colon = field.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }

        const TestReply reply = handler_(request);
        if (reply.send == TestReply::Send::Nothing) {
            // Held until the client gives up (readable at its end of file) or
            // the server stops.
            char buffer[256];
            while (wait_readable(client) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        if (reply.send != TestReply::Send::WithoutLength)
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        send_all(client, out);
        if (reply.send == TestReply::Send::HalfBody)
            send_all(client, std::string_view(reply.body).substr(0, reply.body.size() / 2));
        else
            send_all(client, reply.body);
        ::shutdown(client, SHUT_WR);
    }

    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Handler handler_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopped_ = false;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::list<Connection> connections_;
    std::vector<TestRequest> requests_;
};

} // namespace whiskly::test_support
