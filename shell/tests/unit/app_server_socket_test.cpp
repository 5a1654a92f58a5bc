// The app server over real loopback sockets. One server is started for the
// suite (servers never stop, like the shell's); the port test starts another.

#include "app_server/app_server.hpp"
#include "ota/ota.hpp"
#include "platform/app.hpp"
#include "platform/headless/backend.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace whiskly;

namespace {

using namespace std::string_literals;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One parsed response. The headers stay in a vector in the order of arrival, because the tests
// compare that order too, and a map would lose it.
struct Reply {
    unsigned status = 0;
    Headers headers;
    std::string body;

    // Matches the name exactly, including case, and returns the first hit. A missing field gives
    // an empty string, which is how a test checks that Cache-Control is not there.
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return {};
    }
};

// The returned copies still point into the list behind `owned` through ai_addr, so the caller must
// finish with them before it frees `owned`. A failed lookup gives an empty vector and leaves
// `owned` null.
std::vector<addrinfo> localhost_addresses(uint16_t port, addrinfo*& owned) {
    // Zeroed hints leave the address family open, so both IPv4 and IPv6 addresses can come back.
    // Fixing the socket type keeps an address from being listed again for other types.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    owned = nullptr;
    std::vector<addrinfo> out;
    if (::getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &owned) != 0)
        return out;
    for (addrinfo* a = owned; a; a = a->ai_next)
        out.push_back(*a);
    return out;
}

// The Host field a page of the server at `port` sends.
std::string host_field(uint16_t port) { return "Host: localhost:" + std::to_string(port) + "\r\n"; }

// A plain blocking client, as a web view would be: it connects to
// "localhost" like the pages do and reads responses by their
// Content-Length. Every read and write gives up after a while, so a server
// that stops answering fails the test instead of hanging it.
class Client {
public:
    // Tries the addresses in turn and keeps the first socket that connects. If none does, fd_ is
    // left at -1 and connected() returns false; nothing is thrown for it.
    explicit Client(uint16_t port) : port_(port) {
        addrinfo* owned = nullptr;
        for (const auto& a : localhost_addresses(port, owned)) {
            fd_ = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
            if (fd_ < 0)
                continue;
            // The 20 seconds apply to a single blocking call and not to a whole response, so a
            // large body may take longer as long as bytes keep arriving.
            timeval limit{.tv_sec = 20, .tv_usec = 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (::connect(fd_, a.ai_addr, a.ai_addrlen) == 0)
                break;
            ::close(fd_);
            fd_ = -1;
        }
        if (owned)
            ::freeaddrinfo(owned);
    }
    ~Client() { close(); }
    // A copy would hold the same descriptor, and the second destructor would close it again,
    // perhaps after the number had gone to another socket.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends everything or reports that the server stopped taking it.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it
            // SIGPIPE would end the whole test process. A call may also take just part of the
            // bytes, hence the loop over the rest.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // One response; nothing when the connection ends before a whole one.
    std::optional<Reply> receive(bool head_request = false) {
        size_t end;
        // Reads up to the blank line that ends the head. What arrived beyond it stays in buffer_
        // for the body or for the next response, so two answers that come in one read can still be
        // received one after the other.
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return std::nullopt;
        Reply reply;
        // The head keeps the CRLF of its last line (end + 2), so that the loop below finds an end
        // for every line. The buffer loses all four bytes of the separator.
        const std::string head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);

        size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        if (!status_line.starts_with("HTTP/1.1 "))
            return std::nullopt;
        // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status: "HTTP/1.1
        // 421 ..." gives 421.
        reply.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
        // Walks the header lines after the status line and stops when `at` reaches the end of the
        // head. A line is cut at its first colon, so a value may contain colons itself, and the
        // space after the colon is skipped: "Content-Length: 5" gives "Content-Length" and "5".
        for (size_t at = line_end + 2; at < head.size(); at = line_end + 2) {
            line_end = head.find("\r\n", at);
            const std::string line = head.substr(at, line_end - at);
            const size_t colon = line.find(':');
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        // Responses must carry a Content-Length here: for a missing one stoul gets an empty string
        // and throws, which GoogleTest reports as a failure of the test.
        const size_t length = std::stoul(reply.header("Content-Length"));
        // An answer to HEAD announces the length of a body that never follows. Waiting for it
        // would block until the receive limit, or take the next response for the body.
        if (!head_request) {
            while (buffer_.size() < length)
                if (!fill())
                    return std::nullopt;
            reply.body = buffer_.substr(0, length);
            buffer_.erase(0, length);
        }
        return reply;
    }

    // Sends one request and waits for its answer, so it must not be called while an earlier answer
    // on this connection is still unread. An empty body sends no Content-Length field at all.
    std::optional<Reply> request(const std::string& method, const std::string& target,
                                 const std::string& body = "") {
        std::string message = method + " " + target + " HTTP/1.1\r\n" + host_field(port_);
        if (!body.empty())
            message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (!send(message + "\r\n" + body))
            return std::nullopt;
        return receive(method == "HEAD");
    }

    // Reads up to `count` bytes of whatever arrives, then stops.
    void read_some(size_t count) {
        // Stops at the first fill() that brings the buffer to `count`, which can leave more in it,
        // since one fill() adds up to 65536 bytes. A count of 0 reads nothing. The bytes stay in
        // buffer_, so a later receive() still sees the response from its start.
        while (buffer_.size() < count && fill()) {
        }
    }

    // Whether the server closed the connection (rather than sending more).
    bool closed_by_server() {
        // An orderly end (0) and errors such as a reset count as closed. A byte that arrives, or
        // the receive limit running out (EAGAIN), counts as not closed. The byte is thrown away
        // and buffer_ is not looked at, so call this after the last expected response was
        // received.
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Resetting fd_ makes a second call do nothing, so the destructor can follow an explicit
    // close().
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // Adds whatever one recv delivers to buffer_. An orderly close, an error and a time-out all
    // give false, so callers cannot tell them apart.
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    uint16_t port_;
    int fd_ = -1;
    std::string buffer_;
};

// A port nothing listens on right now, from the system's ephemeral range.
uint16_t unused_port() {
    // The address has port 0, for which the kernel picks a free one at bind, and getsockname reads
    // back which. Closing the socket frees the port for the server to take. A result of 0 means
    // that the probe failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

platform::AppInfo app_info() { return {"app.whiskly.test", "Whiskly", "1.0.2"}; }

const std::string index_page = "<!doctype html><title>Whiskly</title>";
const std::string app_script = "console.log('whiskly');";
// Both far more than loopback socket buffers hold, so that writing them
// takes many rounds and a client can walk away in the middle: one big file
// read from a blob, and one from the embedded bundle (which large embedded
// files leave through a different path). The page markers catch bytes sent
// out of order.
std::string large_file(size_t size, char fill) {
    // Puts a letter at the start of each 4096-byte page: a on page 0, b on page 1, and a again on
    // page 26. For 40000 bytes that makes ten marks, a to j, the last at offset 36864.
    std::string bytes(size, fill);
    for (size_t at = 0; at < size; at += 4096)
        bytes[at] = static_cast<char>('a' + (at / 4096) % 26);
    return bytes;
}
const std::string big_blob = large_file(16u << 20, 'x');
const std::string big_embedded = large_file(8u << 20, 'y');
const std::string mid_embedded = large_file(40000, 'z');

// A server of the suite's bundle. Its pieces are never destroyed: the server
// thread keeps using the bundle and the running slot until the process ends.
struct Served {
    // Members are initialised in the order of their declaration, and bundle is built from a span
    // over this string's buffer, so image has to stay above it.
    std::string image = platform::pack_bundle({{"/index.html", index_page},
                                               {"/app.js", app_script},
                                               {"/settings.html", "<p>settings</p>"},
                                               {"/big.js", big_embedded},
                                               {"/mid.js", mid_embedded}});
    platform::EmbeddedBundle bundle{std::as_bytes(std::span(image))};
    platform::headless::Backend backend;
    std::unique_ptr<platform::App> app;
    // Stays 0 until a server has started, and is what tests check first. The error text alone
    // proves nothing, as it can be left from an earlier attempt that a later one made good.
    uint16_t port = 0;
    std::string error;
};

test_support::TempDir& served_home() {
    static test_support::TempDir home; // removed at exit, after the last request
    return home;
}

// Starts a server with `limits`, each in a folder of its own.
Served* start_server(const app_server::Limits& limits) {
    static int started_before = 0;
    auto* s = new Served;
    const auto ota_dir = served_home().path() / ("ota-" + std::to_string(started_before++));
    std::filesystem::create_directories(ota_dir / "blobs");
    // A made-up name and not a digest of the content. The file written into blobs and the FileRef
    // for big.bin below have to use the same string.
    const std::string big_hash = std::string(42, 'b') + "A";
    // The temporary stream is closed at the end of this statement, so the blob is completely
    // written before anything reads the folder.
    std::ofstream(ota_dir / "blobs" / big_hash, std::ios::binary) << big_blob;

    auto ota = std::make_shared<ota::Ota>(ota_dir);
    ota::Update update;
    update.id = "u1";
    // These keys lack the leading slash that the bundle's paths have: "/app.js" there is "app.js"
    // here. The five files from the bundle are marked true, while big.bin, which exists just as a
    // blob, is marked false.
    for (const char* key : {"index.html", "app.js", "settings.html", "big.js", "mid.js"})
        update.files[key] = ota::FileRef{std::string(42, 'e') + "A", true};
    update.files["big.bin"] = ota::FileRef{big_hash, false};
    // Set before the server starts, so that no request can arrive while the running slot still
    // lacks these files.
    ota->running()->update = update;

    platform::Builder builder(app_info());
    builder.manage(ota);
    auto app = builder.build(s->backend, s->bundle);
    // Returns with port still 0 and the reason in `error`, which the caller's assertion prints.
    if (!app) {
        s->error = app.error();
        return s;
    }
    s->app = std::move(*app);
    // The probed port can be taken by someone else in between; a few
    // fresh ones settle that.
    for (int attempt = 0; attempt < 5 && s->port == 0; ++attempt) {
        const uint16_t port = unused_port();
        auto started = app_server::start(*s->app, port, limits);
        if (started)
            s->port = port;
        else
            s->error = started.error();
    }
    return s;
}

// The suite's server, with the limits the shell uses.
Served& served() {
    // Started by the first test that asks and shared by the later ones. A failed start is kept as
    // well, so those tests report the same error and do not try again.
    static Served* server = start_server(app_server::Limits::for_this_process());
    return *server;
}

class AppServerOverSockets : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a port
    // that is not 0.
    void SetUp() override { ASSERT_NE(served().port, 0) << served().error; }
    uint16_t port() const { return served().port; }
    std::string host() const { return host_field(port()); }
};

TEST_F(AppServerOverSockets, answers_with_the_type_no_cache_and_length_in_this_order) {
    Client client(port());
    auto reply = client.request("GET", "/app.js");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    // Vectors are compared element by element, so an additional field or another order fails, not
    // just a wrong value.
    EXPECT_EQ(reply->headers, (Headers{{"Content-Type", "text/javascript"},
                                       {"Cache-Control", "no-cache"},
                                       {"Content-Length", std::to_string(app_script.size())}}));
    EXPECT_EQ(reply->body, app_script);
}

// The answer to GET is the yardstick: for the same target the other methods, even the invented
// PURR, must give its status and headers. The targets include one with a query and a fragment and
// one that names no file.
TEST_F(AppServerOverSockets, every_method_gets_the_status_and_headers_of_get) {
    for (const char* target : {"/", "/app.js", "/settings?tab=1#top", "/no/such/route"}) {
        Client reference(port());
        auto expected = reference.request("GET", target);
        ASSERT_TRUE(expected) << target;

        for (const char* method : {"POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PURR"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            Client client(port());
            // The s suffix makes this a comparison of text; two plain literals would be compared
            // by address.
            auto reply = client.request(method, target, method == "POST"s ? "habit=water" : "");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, expected->status);
            // For HEAD this includes the Content-Length of the body that GET would send, although
            // no body comes.
            EXPECT_EQ(reply->headers, expected->headers);
            EXPECT_EQ(reply->body, method == "HEAD"s ? "" : expected->body);
        }
    }
}

TEST_F(AppServerOverSockets, keeps_a_connection_open_across_requests) {
    Client client(port());
    ASSERT_TRUE(client.connected());
    for (int round = 0; round < 3; ++round) {
        auto page = client.request("GET", "/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body, index_page);

        // The body has to be consumed although the answer does not depend on it. Left on the
        // connection, "hello" would be read as the start of the next request.
        ASSERT_TRUE(client.send("POST /sync HTTP/1.1\r\n" + host() + "Content-Length: 5\r\n\r\nhello"));
        auto posted = client.receive();
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 200u);

        // The same five bytes as one chunk, followed by the chunk of size zero that ends the body.
        // Here the end has to be found without a declared length.
        ASSERT_TRUE(client.send("POST /sync HTTP/1.1\r\n" + host() +
                                "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
        ASSERT_TRUE(client.receive());

        auto head = client.request("HEAD", "/app.js");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->header("Content-Length"), std::to_string(app_script.size()));
    }
    // Two requests in one write come back as two answers, in order.
    ASSERT_TRUE(client.send("GET /app.js HTTP/1.1\r\n" + host() + "\r\n" +
                            "GET /settings HTTP/1.1\r\n" + host() + "\r\n"));
    // Declarators are initialised from left to right, so `first` does hold the answer that arrived
    // first.
    auto first = client.receive(), second = client.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, app_script);
    EXPECT_EQ(second->body, "<p>settings</p>");
}

TEST_F(AppServerOverSockets, closes_after_the_answer_when_the_client_asks_to) {
    struct Case {
        const char* request_line;
        const char* fields;
        bool closed;
    };
    // HTTP/1.1 keeps a connection open unless told otherwise, and HTTP/1.0 closes it unless told
    // otherwise, so the cases cover the explicit field in both directions and the old default.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n", "Connection: close\r\n", true},
        {"GET / HTTP/1.0\r\n", "", true},
        {"GET / HTTP/1.0\r\n", "Connection: keep-alive\r\n", false},
    };
    for (const auto& c : cases) {
        const std::string request = c.request_line + host() + c.fields + "\r\n";
        SCOPED_TRACE(request);
        Client client(port());
        ASSERT_TRUE(client.send(request));
        auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, index_page);
        if (c.closed) {
            EXPECT_EQ(reply->header("Connection"), "close");
            EXPECT_TRUE(client.closed_by_server());
        } else {
            EXPECT_EQ(reply->header("Connection"), "keep-alive");
            // A second request shows that the connection really is open, beyond what the header
            // claims.
            EXPECT_TRUE(client.request("GET", "/app.js"));
        }
    }
}

TEST_F(AppServerOverSockets, large_files_arrive_whole_and_the_connection_stays_usable) {
    Client client(port());
    for (const auto& [target, bytes] :
         {std::pair{"/big.js", &big_embedded}, {"/mid.js", &mid_embedded}, {"/big.bin", &big_blob}}) {
        SCOPED_TRACE(target);
        // The second round goes over the same connection, so a stray or missing byte at the end of
        // the first body would spoil the next head.
        for (int round = 0; round < 2; ++round) {
            auto reply = client.request("GET", target);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->header("Content-Length"), std::to_string(bytes->size()));
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a
            // mismatch.
            EXPECT_TRUE(reply->body == *bytes);
        }
        auto head = client.request("HEAD", target);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->header("Content-Length"), std::to_string(bytes->size()));
        auto after = client.request("GET", "/app.js");
        ASSERT_TRUE(after) << "a HEAD answer carries no body to trip over";
        EXPECT_EQ(after->body, app_script);
    }
}

TEST_F(AppServerOverSockets, a_client_that_leaves_mid_response_does_not_disturb_the_others) {
    for (const char* target : {"/big.bin", "/big.js"}) {
        // Gone at once, after the first bytes, and well into the body.
        for (size_t read_before_leaving : {size_t(0), size_t(1000), size_t(4) << 20}) {
            SCOPED_TRACE(std::string(target) + " after " + std::to_string(read_before_leaving));
            Client leaving(port());
            ASSERT_TRUE(leaving.send("GET "s + target + " HTTP/1.1\r\n" + host() + "\r\n"));
            leaving.read_some(read_before_leaving);
            leaving.close();

            // Asks at once on a fresh connection. If the broken transfer had ended the server
            // thread or left it stuck, no page would come.
            Client next(port());
            auto page = next.request("GET", "/");
            ASSERT_TRUE(page);
            EXPECT_EQ(page->body, index_page);
        }
    }
}

TEST_F(AppServerOverSockets, a_slow_client_with_a_large_answer_pending_does_not_hold_up_others) {
    for (const auto& [target, bytes] : {std::pair{"/big.bin", &big_blob}, {"/big.js", &big_embedded}}) {
        SCOPED_TRACE(target);
        // This client asks and then reads nothing. The answer does not fit into the socket
        // buffers, so it is still pending when the quick client is served.
        Client slow(port());
        ASSERT_TRUE(slow.send("GET "s + target + " HTTP/1.1\r\n" + host() + "\r\n"));
        Client quick(port());
        auto page = quick.request("GET", "/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body, index_page);

        // The delayed answer must still arrive complete once its client starts to read.
        auto big = slow.receive();
        ASSERT_TRUE(big);
        EXPECT_TRUE(big->body == *bytes);
    }
}

TEST_F(AppServerOverSockets, an_oversized_request_is_dropped_and_the_server_keeps_serving) {
    struct Case {
        const char* name;
        std::string request;
    };
    // The declared body promises 2097152 bytes but sends 65536 of them. The chunk size 200000 is
    // hexadecimal and means the same 2097152, and there all the bytes are sent.
    const Case cases[] = {
        {"megabyte_target", "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n" + host() + "\r\n"},
        {"megabyte_header", "GET / HTTP/1.1\r\n" + host() + "X-Cat: " + std::string(1 << 20, 'm') + "\r\n\r\n"},
        {"declared_large_body", "POST / HTTP/1.1\r\n" + host() + "Content-Length: 2097152\r\n\r\n" + std::string(1 << 16, 'b')},
        {"chunked_large_body", "POST / HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n200000\r\n" +
                                   std::string(0x200000, 'c') + "\r\n0\r\n\r\n"},
        {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block closes this connection before the next one opens, so the follow-up
            // request stands on its own.
            Client client(port());
            client.send(c.request); // the server may hang up before taking it all
            EXPECT_FALSE(client.receive()) << "no answer to a request beyond the limits";
        }
        Client next(port());
        auto reply = next.request("GET", "/app.js");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, app_script);
    }
}

TEST_F(AppServerOverSockets, answers_only_requests_that_name_this_server) {
    const std::string ours = std::to_string(port());
    // A neighbouring port; 65535 has none above it, so it takes 65534.
    const std::string other = std::to_string(port() == 65535 ? port() - 1 : port() + 1);
    struct Case {
        std::string request_line;
        std::string fields; // each ending in CRLF
        unsigned status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1", "Host: localhost:" + ours + "\r\n", 200},
        {"GET / HTTP/1.1", "Host: LocalHost:" + ours + "\r\n", 200},
        {"GET / HTTP/1.1", "Host: 127.0.0.1:" + ours + "\r\n", 200},
        {"GET / HTTP/1.1", "Host: [::1]:" + ours + "\r\n", 200},
        {"GET / HTTP/1.1", "Host: localhost\r\n", 421},
        {"GET / HTTP/1.1", "Host: localhost:" + other + "\r\n", 421},
        {"GET / HTTP/1.1", "Host: localhost:" + ours + "0\r\n", 421},
        {"GET / HTTP/1.1", "Host: cats.example:" + ours + "\r\n", 421},
        {"GET / HTTP/1.1", "Host: localhost.cats.example:" + ours + "\r\n", 421},
        {"GET / HTTP/1.1", "Host: 127.0.0.1.cats.example:" + ours + "\r\n", 421},
        {"GET / HTTP/1.1", "Host: 127.0.0.2:" + ours + "\r\n", 421},
        {"GET / HTTP/1.1", "Host: \r\n", 421},
        {"GET / HTTP/1.1", "", 421},
        {"GET / HTTP/1.0", "", 421},
        {"GET / HTTP/1.1", "Host: localhost:" + ours + "\r\nHost: cats.example:" + ours + "\r\n", 421},
        {"HEAD /app.js HTTP/1.1", "Host: cats.example:" + ours + "\r\n", 421},
        {"POST /app.js HTTP/1.1", "Host: cats.example:" + ours + "\r\nContent-Length: 0\r\n", 421},
    };
    for (const auto& c : cases) {
        const std::string request = c.request_line + "\r\n" + c.fields + "\r\n";
        SCOPED_TRACE(request);
        // The refusal of a HEAD request has no body either, so receive() has to be told not to
        // wait for one.
        const bool head = c.request_line.starts_with("HEAD");
        Client client(port());
        ASSERT_TRUE(client.send(request));
        auto reply = client.receive(head);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply->body, index_page);
            continue;
        }
        // Nothing of the bundle, and no second request on the connection.
        EXPECT_EQ(reply->header("Content-Type"), "text/plain");
        // An absent field reads as empty, so this checks that the refusal does not carry the
        // header that served files have.
        EXPECT_EQ(reply->header("Cache-Control"), "");
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_EQ(reply->body, head ? "" : "misdirected request");
        EXPECT_TRUE(client.closed_by_server());
    }
}

// Idle connections beyond the cap: the server closes the ones idle longest,
// never one whose answer is on its way, and a newcomer is answered. The
// time-outs are far away, so only the cap can close anything here.
TEST(AppServerLimits, a_flood_of_idle_connections_never_locks_out_a_new_request) {
    app_server::Limits limits;
    limits.request_timeout = limits.idle_timeout = limits.response_timeout = std::chrono::hours(1);
    limits.max_connections = 4;
    Served* server = start_server(limits);
    ASSERT_NE(server->port, 0) << server->error;

    // The oldest connection of all, so a server that simply closed the oldest one would drop it
    // and fail the last check.
    Client busy(server->port);
    ASSERT_TRUE(busy.send("GET /big.bin HTTP/1.1\r\n" + host_field(server->port) + "\r\n"));
    busy.read_some(1000); // the answer is on its way

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<Client>(server->port));
        // connect succeeds as soon as the kernel has queued the connection, so this does not show
        // that the server has accepted it yet.
        ASSERT_TRUE(idle.back()->connected());
    }
    Client newcomer(server->port);
    auto page = newcomer.request("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, index_page);

    // The busy connection and the newcomer are two of the four; the two idle
    // connections that came last are the others.
    const size_t kept = limits.max_connections - 2;
    for (size_t i = 0; i < idle.size(); ++i) {
        SCOPED_TRACE("idle connection " + std::to_string(i));
        if (i < idle.size() - kept) {
            EXPECT_TRUE(idle[i]->closed_by_server());
        } else {
            auto reply = idle[i]->request("GET", "/app.js");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, app_script);
        }
    }
    // Starts with the bytes that read_some() left in the buffer, so the whole answer is compared,
    // from its head on.
    auto big = busy.receive();
    ASSERT_TRUE(big) << "the connection in the middle of its answer was dropped";
    EXPECT_TRUE(big->body == big_blob);
}

TEST(AppServerLimits, connections_that_send_no_whole_request_in_time_are_closed) {
    app_server::Limits limits;
    // Long enough for a prompt request even on a busy machine.
    limits.request_timeout = limits.idle_timeout = std::chrono::milliseconds(300);
    Served* server = start_server(limits);
    ASSERT_NE(server->port, 0) << server->error;
    const std::string host = host_field(server->port);

    struct Case {
        const char* name;
        bool answered_first; // one whole request first, then the rest
        std::string then;
    };
    // Half a request lacks the blank line that ends the head; half a body declares 10 bytes and
    // sends 3. The last two cases repeat the silence and the partial request on a connection that
    // has already been served.
    const Case cases[] = {
        {"nothing_at_all", false, ""},
        {"half_a_request", false, "GET / HTTP/1.1\r\n" + host},
        {"half_a_body", false, "POST / HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc"},
        {"nothing_after_an_answer", true, ""},
        {"half_a_request_after_an_answer", true, "GET /app.js HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port);
        if (c.answered_first) {
            auto page = client.request("GET", "/");
            ASSERT_TRUE(page) << "a prompt request is answered";
            EXPECT_EQ(page->body, index_page);
        }
        if (!c.then.empty())
            ASSERT_TRUE(client.send(c.then));
        // The client itself waits up to 20 seconds, far longer than the server's 300 milliseconds.
        // A byte of any answer would make this false, so the server has to close without a word.
        EXPECT_TRUE(client.closed_by_server());
    }
}

// With the cap reached and every other connection answering, the server
// takes no newcomer; a response the client stops taking is abandoned after
// its time-out, and that makes room for the one waiting.
TEST(AppServerLimits, a_client_that_stops_reading_is_dropped_and_makes_room) {
    app_server::Limits limits;
    // An hour for these two leaves the response time-out as the one limit that can run out during
    // the test.
    limits.request_timeout = limits.idle_timeout = std::chrono::hours(1);
    limits.response_timeout = std::chrono::milliseconds(100);
    limits.max_connections = 1;
    Served* server = start_server(limits);
    ASSERT_NE(server->port, 0) << server->error;

    Client stalled(server->port);
    ASSERT_TRUE(stalled.send("GET /big.bin HTTP/1.1\r\n" + host_field(server->port) + "\r\n"));
    // Bytes of the answer show that the server has accepted this connection and is writing to it,
    // before the next two connect. After that nothing is read, so the 16 MiB fill the socket
    // buffers and the writing stalls.
    stalled.read_some(1000);
    Client idle(server->port);    // accepted beyond the cap: nothing else can go
    Client waiting(server->port); // left to the kernel until there is room
    // Blocks until the stalled answer has been given up and this connection has been accepted, so
    // a page here is the proof that room was made.
    auto page = waiting.request("GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, index_page);

    // What had already reached the socket buffers can still be read, but it is less than the
    // declared length, so receive() runs into the end of the connection and returns nothing.
    EXPECT_FALSE(stalled.receive()) << "the abandoned answer cannot arrive whole";
    EXPECT_TRUE(idle.closed_by_server()) << "the idle one made room for the waiting one";
}

TEST(AppServerLimits, the_cap_stays_well_below_the_descriptor_limit) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    for (rlim_t soft : {rlim_t(40), rlim_t(256), rlim_t(1024), rlim_t(4096), rlim_t(1 << 20)}) {
        // A soft limit may not exceed the hard one, so setrlimit would refuse these values.
        if (soft > original.rlim_max)
            continue;
        SCOPED_TRACE("descriptor limit " + std::to_string(soft));
        // The copy keeps the hard limit as it was. A process without privileges that lowers it
        // cannot raise it again, and the original could not be restored.
        rlimit lowered = original;
        lowered.rlim_cur = soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // Has to run between the two setrlimit calls, as it reads the limit in force. The original
        // comes back before the checks, so that a failing one leaves the later tests unaffected.
        const size_t cap = app_server::Limits::for_this_process().max_connections;
        ::setrlimit(RLIMIT_NOFILE, &original);
        EXPECT_GE(cap, 16u) << "room for the windows' own connections";
        // A limit of 40 allows a cap of 16 to 20. For 4096 half would be 2048, so there the fixed
        // bound of 512 on the next line decides.
        EXPECT_LE(cap, std::max<rlim_t>(soft / 2, 16)) << "the rest of the shell keeps its share";
        EXPECT_LE(cap, 512u);
    }
}

TEST(AppServerStart, a_taken_port_is_reported_with_the_system_message) {
    // Hold the port on every address "localhost" names, as another program
    // listening there would.
    std::vector<int> held;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && held.empty(); ++attempt) {
        port = unused_port();
        addrinfo* owned = nullptr;
        // Becomes false when a single address cannot be taken. The server could then still find a
        // free one, so a partial hold is released below and another port is tried.
        bool all = true;
        for (const auto& a : localhost_addresses(port, owned)) {
            const int fd = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
            if (fd >= 0 && ::bind(fd, a.ai_addr, a.ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
                held.push_back(fd);
            } else {
                all = false;
                // A socket that was opened but could not be bound or listened on is not in `held`,
                // so it has to be closed here.
                if (fd >= 0)
                    ::close(fd);
            }
        }
        if (owned)
            ::freeaddrinfo(owned);
        if (!all) {
            for (int fd : held)
                ::close(fd);
            held.clear();
        }
    }
    // Also fails when "localhost" resolves to no address at all, because then nothing was ever
    // held.
    ASSERT_FALSE(held.empty());

    test_support::TempDir home;
    platform::headless::Backend backend(home.path());
    static const std::string image = platform::pack_bundle({{"/index.html", index_page}});
    static const platform::EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    platform::Builder builder(app_info());
    builder.manage(std::make_shared<ota::Ota>(home.path() / "ota"));
    auto app = builder.build(backend, bundle);
    ASSERT_TRUE(app);

    auto started = app_server::start(**app, port);
    ASSERT_FALSE(started);
    // The system's text for EADDRINUSE on Linux and macOS, expected here without any prefix.
    EXPECT_EQ(started.error(), "Address already in use");

    // The sockets stay open up to this point, because closing them earlier would free the port
    // before start() had tried it.
    for (int fd : held)
        ::close(fd);
}

} // namespace
