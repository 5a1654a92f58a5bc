// What the HTTP layer does for every request: bad bodies, the body cap, CORS,
// the browser edition's files, the request log and stopping.

#include "net/request_head.hpp"
#include "support/crypto.hpp"
#include "support/log.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// Eight bodies go to three endpoints, 24 requests in all. They share one server, so a body that
// left it in a bad state would also show in the requests that follow.
TEST(Http, malformed_json_is_a_bad_request) {
    TestServer server;
    // Two kinds of body are mixed here. Some don't parse: cut short, one brace too many, or the
    // byte 0xFF, which can't occur in UTF-8. Others are valid JSON but not an object: an array, a
    // string and a number. Both kinds must get the same answer.
    const char* bodies[] = {"{", "{\"deviceId\":", "nul", "[]", "\"text\"", "42", "{\"a\":1}}", "\xFF"};
    for (const char* target : {"/v1/auth/anonymous", "/v1/auth/pair/start", "/v1/auth/pair/poll"}) {
        for (const char* body : bodies) {
            SCOPED_TRACE(std::string(target) + " " + body);
            const auto reply = server.call("POST", target, std::string(body), "",
                                           {{"x-signature", server.signature("")}});
            EXPECT_EQ(reply.status, 400u);
            EXPECT_EQ(reply.error(), "BAD_REQUEST");
            EXPECT_TRUE(reply.json()["message"].is_string());
        }
    }
}

// A sign-in body padded with spaces to exactly `size` bytes.
std::string padded_sign_in(size_t size) {
    // Spaces after a JSON value are legal, so the padded body still parses and differs from a
    // normal sign-in only in length. `size` must be at least the length of the unpadded body: the
    // subtraction below is unsigned and would wrap to a huge count.
    std::string body = TestServer::device_body("phone-1").dump();
    body.append(size - body.size(), ' ');
    return body;
}

TEST(Http, bodies_over_the_cap_are_refused) {
    // 65536 bytes. The test keeps its own copy of the limit, so a change to the server's cap has
    // to be repeated here.
    constexpr size_t cap = 64 * 1024;
    TestServer server;
    // Made for the same device id that padded_sign_in puts in the body. It covers the id and not
    // the body's bytes, so one signature serves every case and the padding doesn't spoil it.
    const std::string signature = server.signature("phone-1");
    // Builds the request head by hand, so that a case can announce a length that differs from what
    // it sends. `framing` must end with its own line break: the one appended after it is the empty
    // line that ends the head.
    const auto head = [&](std::string_view framing) {
        return "POST /v1/auth/anonymous HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n"
               "origin: http://localhost:47630\r\nx-signature: " + signature + "\r\n" +
               std::string(framing) + "\r\n";
    };
    // Encodes a body in chunks of at most 8192 bytes, each after its size in hex. The 65537 bytes
    // of over_cap become eight chunks marked "2000" and a last one marked "1"; the chunk of size 0
    // then ends the body.
    const auto chunked = [](const std::string& body) {
        std::string out;
        for (size_t at = 0; at < body.size(); at += 8192) {
            const auto piece = body.substr(at, 8192);
            char size[16];
            // The size line needs at most four hex digits, a line break and the terminating zero,
            // seven bytes of the sixteen.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const std::string at_cap = padded_sign_in(cap), over_cap = padded_sign_in(cap + 1);
    // The first two cases differ by one byte and pin the cap as inclusive. The third sends 65537
    // of the 100000000 bytes it announces, so a server that waited for the rest would not answer.
    // The chunked case announces no total, so the server has to count what arrives.
    const Case cases[] = {
        {"exactly the cap", head("content-length: " + std::to_string(cap) + "\r\n") + at_cap, 200},
        {"one byte over", head("content-length: " + std::to_string(cap + 1) + "\r\n") + over_cap, 413},
        {"announced far over", head("content-length: 100000000\r\n") + over_cap, 413},
        {"chunked over", head("transfer-encoding: chunked\r\n") + chunked(over_cap), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = exchange(server.port(), c.request);
        EXPECT_EQ(reply.status, c.status) << reply.failure << reply.body;
        if (c.status == 413) {
            EXPECT_EQ(reply.error(), "BAD_REQUEST");
            // Browsers only show the page the answer when it carries CORS.
            EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:47630");
        }
    }
}

TEST(Http, what_is_not_http_is_a_bad_request) {
    TestServer server;
    // One text without a valid request line, one header line without a colon, and one
    // content-length that is no number. The last two break at different stages of reading a head
    // that begins well.
    const char* requests[] = {
        "HELLO\r\n\r\n",
        "GET /v1/me HTTP/1.1\r\nhost 127.0.0.1\r\n\r\n",
        "POST /v1/me HTTP/1.1\r\ncontent-length: x\r\n\r\n",
    };
    for (const char* raw : requests) {
        SCOPED_TRACE(raw);
        const auto reply = exchange(server.port(), raw);
        EXPECT_EQ(reply.status, 400u) << reply.failure;
        EXPECT_EQ(reply.error(), "BAD_REQUEST");
    }
}

TEST(Http, unknown_endpoints_under_v1_are_not_found) {
    TestServer server;
    // Besides paths that don't exist, the list has known paths under the wrong method, which count
    // as unknown endpoints here and get 404 rather than 405. The last two are session deletes
    // whose id is empty or contains a slash.
    const std::pair<const char*, const char*> calls[] = {
        {"GET", "/v1"}, {"GET", "/v1/nothing"}, {"GET", "/v1/auth/anonymous"},
        {"POST", "/v1/me"}, {"DELETE", "/v1/me/sessions/"}, {"DELETE", "/v1/me/sessions/a/b"},
    };
    for (const auto& [method, target] : calls) {
        SCOPED_TRACE(std::string(method) + " " + target);
        const auto reply = server.call(method, target);
        EXPECT_EQ(reply.status, 404u);
        EXPECT_EQ(reply.error(), "NOT_FOUND");
    }
}

TEST(Cors, admits_the_desktop_pages_and_the_services_own) {
    // With a public address set, the service has two origins of its own: the one the test server
    // reports and the public one. Both must be admitted next to the localhost pages.
    TestServer server(ServerSetup{.public_url = "https://sync.example.org"});
    struct Case {
        std::string origin;
        bool allowed;
    };
    // The refused origins each miss an admitted one in a single respect. Ports run from 1 to
    // 65535, so 0 and 65536 fail. The scheme counts, in both directions. The whole text has to
    // match, so a trailing slash, a longer host and a prefixed host fail. Browsers send "null" for
    // pages without a usable origin.
    const Case cases[] = {
        {"http://localhost:47630", true},
        {"http://localhost:1", true},
        {"http://localhost:65535", true},
        {"http://localhost", true},
        {server.origin(), true},
        {"https://sync.example.org", true},
        {"https://localhost:47630", false},
        {"http://localhost:0", false},
        {"http://localhost:65536", false},
        {"http://localhost:47630/", false},
        {"http://localhost.evil.example", false},
        {"http://localhost:47630.evil.example", false},
        {"http://evil-localhost:47630", false},
        {"http://127.0.0.1:47630", false},
        {"http://sync.example.org", false},
        {"https://sync.example.org.evil.example", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const auto reply = server.call("GET", "/v1/me", std::nullopt, "", {{"origin", c.origin}});
        // The missing token gives 401 whatever the origin: an origin that isn't admitted doesn't
        // stop the request, it only loses the header that lets a browser show the answer to the
        // page.
        EXPECT_EQ(reply.status, 401u);
        EXPECT_EQ(reply.has_header("access-control-allow-origin"), c.allowed);
        if (c.allowed) {
            // The answer repeats the caller's origin rather than sending a wildcard.
            EXPECT_EQ(reply.header("access-control-allow-origin"), c.origin);
        }
        // Expected for refused origins as well. The answer depends on the origin in both cases,
        // and a cache that didn't know it could hand one origin's answer to another.
        EXPECT_EQ(reply.header("vary"), "Origin");
    }
}

TEST(Cors, preflight_allows_the_apps_requests_only_for_admitted_origins) {
    TestServer server;
    struct Case {
        const char* origin;
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"http://localhost:47630", "/v1/me/username", true},
        {"http://localhost:47630", "/v1/me/sessions/abc", true},
        {"http://evil.example", "/v1/me/username", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.target);
        // Sent without a token, as browsers send a preflight without credentials. An answer of 401
        // here would block the real request before it was made.
        const auto reply = server.call("OPTIONS", c.target, std::nullopt, "",
                                       {{"origin", c.origin},
                                        {"access-control-request-method", "PUT"},
                                        {"access-control-request-headers", "authorization, content-type"}});
        // A refused origin gets 204 too; the refusal lies in the missing headers checked below.
        EXPECT_EQ(reply.status, 204u);
        // HTTP forbids a content-length on a 204, and a client could take one as the promise of a
        // body.
        EXPECT_FALSE(reply.has_header("content-length"));
        EXPECT_EQ(reply.has_header("access-control-allow-origin"), c.allowed);
        EXPECT_EQ(reply.has_header("access-control-allow-methods"), c.allowed);
        if (!c.allowed)
            continue;
        // The lists are searched for each name, so their order and separators are free. The header
        // names must be in lower case to be found.
        const auto methods = reply.header("access-control-allow-methods");
        const auto headers = reply.header("access-control-allow-headers");
        for (const char* method : {"GET", "POST", "PUT", "DELETE"})
            EXPECT_NE(methods.find(method), std::string::npos) << method;
        for (const char* header : {"authorization", "content-type", "x-signature"})
            EXPECT_NE(headers.find(header), std::string::npos) << header;
    }
}

// A small web root on disk. `root` is built from `dir`, so `dir` has to stay declared first. The
// root is a subfolder so that secret.txt can lie beside it, where a path that climbs out of the
// root would find it.
struct WebFixture {
    TempDir dir;
    std::filesystem::path root = dir / "web";
    WebFixture() {
        std::filesystem::create_directories(root / "assets");
        std::filesystem::create_directories(root / "docs");
        write(root / "index.html", "<!doctype html><title>app</title>");
        write(root / "assets" / "app.js", "console.log('app')");
        write(root / "docs" / "index.html", "docs index");
        write(root / ".env", "hidden");
        write(dir / "secret.txt", "outside the web root");
    }
    // The folder must exist already, since a stream doesn't create it and the failed write would
    // go unnoticed. Binary mode keeps the bytes as given, and the temporary stream closes the file
    // at the end of the statement.
    static void write(const std::filesystem::path& file, std::string_view text) {
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST(StaticFiles, serve_the_browser_edition_with_the_app_for_unknown_paths) {
    WebFixture web;
    // Declared after the fixture, so the server is destroyed before the files it serves.
    TestServer server(ServerSetup{.web_root = web.root});
    const std::string index = "<!doctype html><title>app</title>";
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        std::string content_type;
        std::string body;
    };
    // Paths with no file behind them get the index with 200, because the app does its own routing.
    // That covers the two attempts to climb out: "/assets/%2e%2e/%2e%2e/secret.txt" decodes to
    // "/assets/../../secret.txt", the file beside the root, and the body shows that the index came
    // back instead. Dot files are treated as missing. An encoded zero byte gets 404, and paths
    // under /v1 and /socket keep their JSON errors.
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", index},
        {"GET", "/index.html", 200, "text/html; charset=utf-8", index},
        {"GET", "/assets/app.js", 200, "text/javascript; charset=utf-8", "console.log('app')"},
        {"GET", "/assets/app.js?v=2", 200, "text/javascript; charset=utf-8", "console.log('app')"},
        {"GET", "/docs/", 200, "text/html; charset=utf-8", "docs index"},
        {"GET", "/you/pair", 200, "text/html; charset=utf-8", index},
        {"GET", "/you/pair?code=x", 200, "text/html; charset=utf-8", index},
        {"GET", "/../secret.txt", 200, "text/html; charset=utf-8", index},
        {"GET", "/assets/%2e%2e/%2e%2e/secret.txt", 200, "text/html; charset=utf-8", index},
        {"GET", "/.env", 200, "text/html; charset=utf-8", index},
        {"GET", "/%00", 404, "text/plain; charset=utf-8", "not found"},
        {"HEAD", "/assets/app.js", 200, "text/javascript; charset=utf-8", ""},
        {"POST", "/", 405, "text/plain; charset=utf-8", "method not allowed"},
        {"GET", "/v1/unknown", 404, "application/json; charset=utf-8", ""},
        {"GET", "/socket", 404, "application/json; charset=utf-8", ""},
        {"GET", "/socket/websocket?vsn=2.0.0", 400, "application/json; charset=utf-8", ""}, // not an upgrade
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = server.call(c.method, c.target, std::string(c.method) == "POST"
                                                               ? std::optional<std::string>("{}")
                                                               : std::nullopt);
        EXPECT_EQ(reply.status, c.status) << reply.failure;
        EXPECT_EQ(reply.header("content-type"), c.content_type);
        // For JSON answers the error code is checked and the `body` column, empty in those rows,
        // is left unread.
        if (c.content_type.starts_with("application/json")) {
            EXPECT_EQ(reply.error(), c.status == 400 ? "BAD_REQUEST" : "NOT_FOUND");
        }
        else
            EXPECT_EQ(reply.body, c.body);
    }
    const auto head = server.call("HEAD", "/assets/app.js");
    // The 18 bytes of "console.log('app')": a HEAD answer announces the length that a GET would
    // send, although its own body is empty.
    EXPECT_EQ(head.header("content-length"), "18");
}

TEST(PercentDecoding, decodes_escapes_and_keeps_what_is_no_escape) {
    struct Case {
        std::string text;
        bool plus_is_space;
        std::string decoded;
    };
    // Hex digits count in either case. An escape that is cut short, as in "%4", or has other
    // characters, as in "%zz", stays as written. With plus_is_space only a literal plus turns into
    // a space: in "a+b%2B" the escaped one still comes out as a plus. The decoded zero byte is
    // built with an explicit count, because a literal would end before it.
    const Case cases[] = {
        {"/assets/%2e%2E/a%20b", false, "/assets/../a b"},
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%4g", false, "%zz%4g"},
        {"%00", false, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net::percent_decoded(c.text, c.plus_is_space), c.decoded);
    }
}

TEST(StaticFiles, without_a_browser_edition_only_the_api_answers) {
    TestServer server;
    // Without a web root there is no index to fall back on, so the root and the app's paths are
    // plain 404s. The last check shows that the API still answers, as a missing token is noticed
    // only by a known endpoint.
    EXPECT_EQ(server.call("GET", "/").status, 404u);
    EXPECT_EQ(server.call("GET", "/you/pair").status, 404u);
    EXPECT_EQ(server.call("GET", "/v1/me").error(), "UNAUTHORIZED");
}

TEST(RequestLog, names_method_path_status_and_time_but_no_secret) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    // A whole pairing is run so that the secrets exist to be searched for: a guest's token, the
    // code, the poll secret and the token the second device receives.
    const auto pairing = server.start_pairing();
    server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token);
    const auto computer = server.poll(pairing).json();
    // Puts the token and the code in the query as well as the token in its header. The expected
    // line has a space right after "/v1/me", so the query must be dropped as a whole.
    server.call("GET", "/v1/me?token=" + phone.token + "&code=" + pairing.code, std::nullopt, phone.token);
    // Its device id is a marker for the search below. The request has to end in 400, the one
    // failure among the expected lines.
    server.call("POST", "/v1/auth/anonymous", std::string(R"({"deviceId":"body-text-123"})"), "",
                {{"x-signature", server.signature("body-text-123")}});

    // A line is written once its answer has gone out; stopping waits for that.
    server.stop();
    const auto lines = server.log_lines();
    const auto logged = [&](std::string_view needle) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    };
    // The space at the end of each text closes the status, so that the line must go on with the
    // time.
    for (const char* expected : {"[http] POST /v1/auth/anonymous 200 ", "[http] POST /v1/auth/pair/approve 200 ",
                                 "[http] GET /v1/me 200 ", "[http] POST /v1/auth/anonymous 400 "})
        EXPECT_TRUE(logged(expected)) << expected;
    for (const auto& line : lines)
        EXPECT_TRUE(line.ends_with("ms")) << line;

    // The list ends with a question mark: not even the start of a query may appear in these lines.
    const std::string secrets[] = {
        phone.token, pairing.code, pairing.poll_secret, computer["token"].get<std::string>(),
        server.signature("phone-1"), server.config().signing_secret, "body-text-123", "?",
    };
    for (const auto& secret : secrets)
        EXPECT_FALSE(logged(secret)) << secret;
}

TEST(RequestLog, token_values_are_hidden_wherever_they_appear) {
    struct Case {
        const char* line;
        const char* logged;
    };
    // The name matches in any case and as the end of a longer one, such as access_token. A value
    // runs up to "&", ";", "#", a space or a quote, and may contain "-" and "_". An empty value
    // gets no ellipsis. In "tokens=3" the name goes on before the equals sign, so nothing is
    // hidden.
    const Case cases[] = {
        {"GET /socket/websocket?token=abc-DEF_123&vsn=2.0.0 101",
         "GET /socket/websocket?token=\u2026&vsn=2.0.0 101"},
        {"/socket?vsn=2.0.0&token=abc", "/socket?vsn=2.0.0&token=\u2026"},
        {"/socket?TOKEN=abc#top", "/socket?TOKEN=\u2026#top"},
        {"/x?access_token=abc&token=def;a=b", "/x?access_token=\u2026&token=\u2026;a=b"},
        {"/socket/websocket%3Ftoken=abc 404 1ms", "/socket/websocket%3Ftoken=\u2026 404 1ms"},
        {"url=\"/s?token=abc\" done", "url=\"/s?token=\u2026\" done"},
        {"/socket?token=&vsn=2.0.0", "/socket?token=&vsn=2.0.0"}, // nothing to hide
        {"/socket?token=abc", "/socket?token=\u2026"},
        {"[http] GET /v1/me 200 3ms", "[http] GET /v1/me 200 3ms"},
        {"tokens=3 tokenizer token", "tokens=3 tokenizer token"},
        {"token=", "token="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(log::without_tokens(c.line), c.logged);
    }
}

TEST(RequestLog, a_token_in_a_socket_address_never_reaches_the_log) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    {
        // As the app connects, and as a client that escapes the "?" into
        // the path (which the log does show) or puts the token after a ";".
        auto joined = server.socket(phone.token);
        // Both clients live in this inner block, so they are destroyed, and their connections
        // ended, before the server is stopped below.
        ASSERT_TRUE(joined->open()) << joined->failure();
        ASSERT_EQ(joined->join("user:" + phone.user_id, json::object())["status"], "ok");
        // With the question mark escaped, the token is part of the path and dropping the query
        // can't remove it. The address is no longer that of the socket, so the client must fail to
        // open.
        WsClient escaped(server.port(), "/socket/websocket%3Ftoken=" + phone.token + "&vsn=2.0.0");
        EXPECT_FALSE(escaped.open());
        EXPECT_EQ(server.call("GET", "/socket;token=" + phone.token).status, 404u);
    }
    server.stop(); // which waits for the log lines
    const auto lines = server.log_lines();
    // Proves that the path was logged with its value hidden. Without it the loop below would also
    // pass on an empty log.
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("/socket/websocket%3Ftoken=\u2026") != std::string::npos;
    }));
    for (const auto& line : lines)
        EXPECT_EQ(line.find(phone.token), std::string::npos) << line;
}

// Reads what the socket has next, waiting at most 10 s: a synchronous read
// would wait forever for a server that broke.
size_t read_some_in_time(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                         char* buffer, size_t size, boost::system::error_code& ec) {
    // Stays empty until the handler has run, which tells a timeout from a read that ended with
    // zero bytes.
    std::optional<size_t> read;
    socket.async_read_some(boost::asio::buffer(buffer, size), [&](boost::system::error_code e, size_t n) {
        ec = e;
        read = n;
    });
    // A context that ran out of work stays stopped, and the next run_for would return at once
    // without this. When the read completes early, run_for returns early too, having nothing left
    // to do.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    if (!read) {
        // The handler refers to local variables, so it must have run before this function returns.
        // Cancelling completes the read with an error, and the second run delivers it.
        socket.cancel();
        io.restart();
        io.run();
        // Set after that run, because the cancelled handler has just written its own error into
        // `ec`.
        ec = boost::asio::error::timed_out;
        return 0;
    }
    return *read;
}

TEST(Shutdown, stop_closes_idle_connections_and_returns) {
    auto server = std::make_unique<TestServer>();
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
    // One answered request leaves the connection open and idle.
    const std::string raw = "GET /v1/me HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(raw));
    std::string received;
    char buffer[4096];
    boost::system::error_code ec;
    // An answer may arrive in pieces, so reading goes on until the text from its body is there. A
    // failed read adds the bytes it returned, none on a timeout, and ends the loop through `ec`.
    while (received.find("Sign in first.") == std::string::npos && !ec)
        received.append(buffer, read_some_in_time(io, socket, buffer, sizeof buffer, ec));
    ASSERT_FALSE(ec) << ec.message();

    server->stop();
    read_some_in_time(io, socket, buffer, sizeof buffer, ec);
    // End of stream means that the server closed the connection in order; a connection left open
    // would give timed_out instead.
    EXPECT_EQ(ec, asio::error::eof);
    const auto refused = request(server->port(), "GET", "/v1/me");
    EXPECT_EQ(refused.status, 0u);
}

// Polls until the server holds `count` connections, for at most 10 s: a
// connection the client has closed still counts until the server reads its end.
bool open_connections_reach(const TestServer& server, size_t count) {
    // The steady clock is used because a change of the system time can't stretch or cut the ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.open_connections() != count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Http, beyond_the_cap_of_open_connections_new_ones_are_closed_until_one_ends) {
    TestServer server({.max_connections = 3});
    const auto guest = server.sign_in_guest();
    // The sign-in's connection holds a place until the server sees it end;
    // a socket opened before then would be the fourth.
    ASSERT_TRUE(open_connections_reach(server, 0)) << server.open_connections();
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (int i = 0; i < 3; ++i) {
        // Each socket keeps its connection open as long as its client object exists, so three of
        // them fill the cap.
        sockets.push_back(server.socket(guest.token));
        ASSERT_TRUE(sockets.back()->open()) << sockets.back()->failure();
    }
    // Closed at once, not left waiting, and not answered.
    const auto refused = request(server.port(), "GET", "/v1/me");
    EXPECT_EQ(refused.status, 0u);
    // A status of 0 also stands for a request that ran into its deadline. The failure text tells
    // the two apart.
    EXPECT_EQ(refused.failure.find("timed out"), std::string::npos) << refused.failure;

    // Destroys one client, which ends its connection.
    sockets.pop_back();
    // The server notices the close a moment later, and gives its place back.
    ASSERT_TRUE(open_connections_reach(server, 2)) << server.open_connections();
    // With two sockets left, this request takes the third and last place, so 200 shows that the
    // place was really given back.
    const auto answered = request(server.port(), "GET", "/v1/me", std::nullopt,
                                  {{"authorization", "Bearer " + guest.token}});
    EXPECT_EQ(answered.status, 200u) << answered.failure;
    const auto lines = server.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[http] 3 connections are open, the most");
    }));
}

// A stand-in for a server that broke: it takes connections, and answers
// nothing, or half an answer, and then holds the connection open.
class BrokenServer {
public:
    // Port 0 lets the system pick a free one. The listener is open before the thread starts, so
    // port() is valid and clients can connect as soon as the constructor returns.
    explicit BrokenServer(std::string half_an_answer)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          thread_([this, said = std::move(half_an_answer)] {
              if (said.empty())
                  return; // connections wait in the listener's backlog
              boost::asio::ip::tcp::socket socket(io_);
              acceptor_.accept(socket);
              boost::asio::write(socket, boost::asio::buffer(said));
              // Keeps `socket` alive. If the thread returned here, the connection would close, and
              // the client would see an end rather than silence.
              released_.get_future().wait();
          }) {}
    ~BrokenServer() {
        // Wakes the thread that may be waiting above. Without it the join in the destructor of
        // `thread_` would wait forever.
        released_.set_value();
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::promise<void> released_;
    // Declared last because the thread uses the other members: it starts once they exist, and is
    // joined before they are destroyed.
    std::jthread thread_;
};

TEST(TestClient, a_broken_server_fails_the_exchange_by_its_deadline) {
    struct Case {
        const char* name;
        std::string half_an_answer;
    };
    // An answer can stall at three points. In the last case five of the ten announced bytes
    // arrive.
    const Case cases[] = {
        {"never answers", ""},
        {"stops within the headers", "HTTP/1.1 200 OK\r\ncontent-"},
        {"stops within the body", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n{\"ok\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenServer broken(c.half_an_answer);
        const auto reply = request(broken.port(), "GET", "/v1/me", std::nullopt, {},
                                   std::chrono::milliseconds(200));
        // The last two cases had sent a status of 200 by then, but an answer that isn't complete
        // must count as none.
        EXPECT_EQ(reply.status, 0u);
        EXPECT_NE(reply.failure.find("timed out after 200 ms"), std::string::npos) << reply.failure;
    }
}

// With no connection to wait for, stop() returns at once; the listener must
// be closed by then all the same, however late the server's threads run.
// A connect rather than a request: a listener left open would take the
// connection into its backlog and a read would wait forever.
TEST(Shutdown, a_stopped_server_takes_no_connection) {
    namespace asio = boost::asio;
    // Repeated because the order in which the server's threads run differs from round to round,
    // and a late close might slip through a single try.
    for (int round = 0; round < 5; ++round) {
        TestServer server;
        server.stop();
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
        ASSERT_EQ(ec, asio::error::connection_refused) << "round " << round;
    }
}

} // namespace
