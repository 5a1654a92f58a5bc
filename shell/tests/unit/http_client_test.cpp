/*
 * Drives get() against a local HttpTestServer whose handler decides the reply, or how the reply
 * goes wrong. A request carries its own time limit and body cap, and the answer comes back either
 * as a response or as an error text. The tests draw the line between the two: a cut or broken body
 * is still a response, marked by cut or body_error, while a non-success status, a timeout, a
 * refused scheme or a failed connection is an error.
 */
#include "support/http_client.hpp"
#include "support/http_test_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace whiskly;
using support::http::get;
using test_support::HttpTestServer;
using test_support::TestReply;
using test_support::TestRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

namespace {

// The 10 seconds are only a safety net for a local exchange, and the default cap of 1 << 20 is
// 1048576 bytes, above the bodies sent here. Tests about either limit set their own.
support::http::Request request_for(const HttpTestServer& server, std::string path, size_t limit = 1 << 20) {
    return {.url = server.url(path), .headers = {}, .time_limit = std::chrono::seconds(10), .body_limit = limit};
}

} // namespace

TEST(HttpClient, sends_its_headers_in_order_and_reads_the_answer) {
    HttpTestServer server([](const TestRequest&) {
        // The same header name in two spellings: header() ignores case and must return the first
        // value, "fine", for either spelling.
        return TestReply{.status = 200, .headers = {{"X-Status", "fine"}, {"x-status", "second"}}, .body = "hello"};
    });
    auto request = request_for(server, "/path?q=1");
    // The order b, a, c is neither rising nor falling, so sorting the headers in either direction
    // would be noticed.
    request.headers = {{"x-b", "2"}, {"x-a", "1"}, {"x-c", "3"}};
    auto response = get(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello");
    EXPECT_FALSE(response->cut);
    EXPECT_FALSE(response->body_error);
    EXPECT_EQ(response->header("x-status"), "fine");
    EXPECT_EQ(response->header("X-STATUS"), "fine");
    EXPECT_EQ(response->header("x-missing"), std::nullopt);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/path?q=1");
    // The client may send headers of its own as well, so only those starting with "x-" are
    // compared.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& header : requests[0].headers)
        if (header.first.starts_with("x-"))
            ours.push_back(header);
    EXPECT_THAT(ours, ElementsAre(Pair("x-b", "2"), Pair("x-a", "1"), Pair("x-c", "3")));
}

TEST(HttpClient, a_body_beyond_the_cap_is_cut_there_without_an_error) {
    const std::string body(300000, 'b');
    HttpTestServer server([&](const TestRequest&) { return TestReply{.status = 200, .headers = {}, .body = body}; });
    // Runs from a cap of nothing to one byte short of the body: 299999 of 300000 bytes must still
    // be reported as cut.
    for (size_t limit : {size_t(0), size_t(1), size_t(1000), body.size() - 1}) {
        SCOPED_TRACE(limit);
        auto response = get(request_for(server, "/", limit));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, body.substr(0, limit));
        EXPECT_TRUE(response->cut);
        EXPECT_FALSE(response->body_error);
    }
    // A cap equal to the body's size cuts nothing, so cut means that bytes were left behind, not
    // that the cap was reached.
    auto whole = get(request_for(server, "/", body.size()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, body);
    EXPECT_FALSE(whole->cut);
}

TEST(HttpClient, an_error_status_is_a_failure) {
    // 304 is no error class of its own, but it brings no page to use, so it fails like 404 and
    // 500.
    for (unsigned status : {404u, 500u, 304u}) {
        HttpTestServer server([&](const TestRequest&) {
            return TestReply{.status = status, .headers = {}, .body = "sorry"};
        });
        auto response = get(request_for(server, "/"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), "the server answered with HTTP status " + std::to_string(status));
    }
}

// The status and headers arrived before the body broke off, so the caller still gets them. The
// failure is told in body_error and not as the result's error.
TEST(HttpClient, a_broken_body_is_reported_apart_from_a_missing_answer) {
    HttpTestServer server([](const TestRequest&) {
        return TestReply{.status = 200, .headers = {{"x-status", "update"}}, .body = std::string(5000, 'x'),
                         .send = TestReply::Send::HalfBody};
    });
    auto response = get(request_for(server, "/"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->header("x-status"), "update");
    ASSERT_TRUE(response->body_error);
    EXPECT_THAT(*response->body_error, HasSubstr("partial"));
}

TEST(HttpClient, the_time_limit_covers_the_whole_exchange) {
    // The server takes the request and never answers, so a limit on connecting alone would not end
    // this wait.
    HttpTestServer server([](const TestRequest&) { return TestReply{.status = 200, .headers = {}, .body = "", .send = TestReply::Send::Nothing}; });
    auto request = request_for(server, "/");
    request.time_limit = std::chrono::milliseconds(200);
    auto response = get(request);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error(), StartsWith("Timeout was reached"));
}

TEST(HttpClient, only_http_and_https_are_fetched_even_through_a_redirect) {
    HttpTestServer server([](const TestRequest& request) {
        if (request.target == "/elsewhere")
            return TestReply{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}, .body = ""};
        if (request.target == "/moved")
            return TestReply{.status = 301, .headers = {{"Location", "/final"}}, .body = "moved"};
        return TestReply{.status = 200, .headers = {}, .body = "final " + request.target};
    });
    // The relative Location is resolved against the server and requested again, so the handler's
    // last branch answers with "final " and the new target, "/final".
    auto followed = get(request_for(server, "/moved"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->body, "final /final");

    // These are refused for their scheme, as the error text shows, so nothing has to listen at the
    // addresses.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        auto response = get({.url = url, .headers = {}, .time_limit = std::chrono::seconds(5), .body_limit = 100});
        ASSERT_FALSE(response);
        EXPECT_THAT(response.error(), HasSubstr("Unsupported protocol"));
    }
    // The first request is plain HTTP and succeeds. Only the redirect names a file, so the scheme
    // has to be checked again for each hop.
    auto redirected = get(request_for(server, "/elsewhere"));
    ASSERT_FALSE(redirected);
    EXPECT_THAT(redirected.error(), HasSubstr("Unsupported protocol"));
}

TEST(HttpClient, a_closed_port_is_a_failure_to_connect) {
    // Outlives the server on purpose: the server is destroyed at the end of the block, which
    // leaves a port number that nobody listens on.
    uint16_t port;
    {
        HttpTestServer server([](const TestRequest&) { return TestReply{}; });
        port = server.port();
    }
    auto response = get({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .headers = {},
                         .time_limit = std::chrono::seconds(5), .body_limit = 100});
    ASSERT_FALSE(response);
    // Leaves out the first letter so that both "Connect" and "connect" match.
    EXPECT_THAT(response.error(), HasSubstr("onnect"));
}
