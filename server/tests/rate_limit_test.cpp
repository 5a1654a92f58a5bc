// Sliding-window budgets, and the HTTP endpoints that answer RATE_LIMITED
// when a client goes over them.

#include "support/rate_limit.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// One window takes every row in turn, so each result rests on the rows above it. At 1000 the two
// units of 0 are exactly one window old and gone, the unit of 500 remains, and 2 more make 3. That
// also shows refused takes are not counted: had those at 500 and 999 held a unit each, the 2 would
// not fit. At 5000 a take of 0 units passes although the budget is full.
TEST(SlidingWindow, admits_units_until_the_budget_and_frees_them_a_window_later) {
    struct Step {
        int64_t at;
        int units;
        bool admitted;
    };
    // A budget of 3 units per 1,000 ms.
    const Step steps[] = {
        {0, 1, true},    {0, 1, true},   {500, 1, true},
        {500, 1, false}, // full
        {999, 1, false}, // the first units are still inside the window
        {1000, 2, true}, // ... and out of it now
        {1000, 1, false},
        {1499, 1, false}, {1500, 1, true},
        {1500, 4, false}, // more than the budget never fits
        {5000, 3, true},  {5000, 0, true},
    };
    SlidingWindow window(3, 1000);
    for (const auto& step : steps) {
        // Names the failing row, such as "1500 +4", since the expectation below is the same line
        // for all of them.
        SCOPED_TRACE(std::to_string(step.at) + " +" + std::to_string(step.units));
        EXPECT_EQ(window.take(step.at, step.units), step.admitted);
    }
}

// Were the second unit stored at its own 4000, it would leave at 5000 and the take at 5999 would
// pass. Held as 5000, both units are 999 ms old at 5999 and leave together at 6000, which makes
// room for 2 at once.
TEST(SlidingWindow, a_clock_stepping_back_does_not_free_units_early) {
    SlidingWindow window(2, 1000);
    ASSERT_TRUE(window.take(5000));
    ASSERT_TRUE(window.take(4000)); // counted as 5000
    EXPECT_FALSE(window.take(5999));
    EXPECT_TRUE(window.take(6000, 2));
}

// Keys share the limits but not the counts: "b" is admitted at the same instant that "a" is
// refused.
TEST(RateLimiter, keeps_one_window_per_key) {
    RateLimiter limiter(2, 1000);
    EXPECT_TRUE(limiter.take("a", 0));
    EXPECT_TRUE(limiter.take("a", 0));
    EXPECT_FALSE(limiter.take("a", 0));
    EXPECT_TRUE(limiter.take("b", 0));
    // Many short-lived keys are forgotten without losing the live ones' counts.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(limiter.take("k" + std::to_string(i), 2000 + i));
    // The units "a" took at 0 are long out of the window by 7000, so it has its whole budget of 2
    // again and no more than that.
    EXPECT_TRUE(limiter.take("a", 7000));
    EXPECT_TRUE(limiter.take("a", 7000));
    EXPECT_FALSE(limiter.take("a", 7000));
}

// Budgets of 3 let a test reach the limit with its fourth call.
api::HttpRateLimits small_limits() { return {.sign_ins = 3, .pairing_answers = 3, .window_ms = minute_ms}; }

// Returns the raw reply, so that a caller can expect either a 200 or a 429. The headers come by
// value because the signature for this device is added to them, while the caller's own list, such
// as a proxy header used for several calls, stays as it was.
HttpReply sign_in(const TestServer& server, std::string_view device_id, Headers headers = {}) {
    headers.emplace_back("x-signature", server.signature(device_id));
    return server.call("POST", "/v1/auth/anonymous", TestServer::device_body(device_id).dump(), "", headers);
}

// The device is the same in each call, so what varies between calls is just the headers, and with
// them the client address.
HttpReply start_pairing(const TestServer& server, Headers headers = {}) {
    return server.call("POST", "/v1/auth/pair/start",
                       TestServer::device_body("computer-1", "Computer", "windows").dump(), "", headers);
}

// Checks status, code and message together, without ending the calling test when one of them is
// off.
void expect_limited(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 429u) << reply.body;
    EXPECT_EQ(reply.error(), "RATE_LIMITED");
    EXPECT_TRUE(reply.json()["message"].is_string());
}

// Sign-ins and new pairings draw on one budget: one of each at 0 and a sign-in at 30 s use up the
// 3 units, and then both kinds are refused. At 60 s just the unit of 30 s is left, so two calls
// fit and the third does not.
TEST(RateLimits, sign_ins_and_new_pairings_count_per_client_address) {
    TestServer server(ServerSetup{.rate_limits = small_limits()});
    EXPECT_EQ(sign_in(server, "phone-1").status, 200u);
    EXPECT_EQ(start_pairing(server).status, 200u);
    server.clock.advance(30'000);
    EXPECT_EQ(sign_in(server, "phone-2").status, 200u);
    expect_limited(sign_in(server, "phone-3"));
    expect_limited(start_pairing(server));
    // Other endpoints keep answering.
    EXPECT_EQ(server.call("GET", "/v1/me").error(), "UNAUTHORIZED");

    server.clock.advance(30'000); // the first two have left the window
    EXPECT_EQ(start_pairing(server).status, 200u);
    EXPECT_EQ(sign_in(server, "phone-3").status, 200u);
    expect_limited(sign_in(server, "phone-4"));
}

// All calls come from the same machine, so the header alone can tell the clients apart.
TEST(RateLimits, behind_a_proxy_its_address_header_names_the_client) {
    TestServer server(ServerSetup{.address_header = "x-client-address", .rate_limits = small_limits()});
    const Headers a = {{"x-client-address", "203.0.113.7"}};
    const Headers b = {{"x-client-address", "198.51.100.2, 10.0.0.1"}};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sign_in(server, "phone-a" + std::to_string(i), a).status, 200u);
    expect_limited(sign_in(server, "phone-a9", a));
    // The spaces around the address must not make a new client of it, or this call would find a
    // fresh budget.
    expect_limited(start_pairing(server, {{"x-client-address", " 203.0.113.7 "}}));
    EXPECT_EQ(start_pairing(server, b).status, 200u);
    EXPECT_EQ(sign_in(server, "phone-b", b).status, 200u);
}

// Lookup, approve and reject share one budget per session. Both phones sign in from the same
// address, so the second one's success shows that the address is not what is counted here.
TEST(RateLimits, looking_up_and_answering_codes_count_per_session) {
    // The setup alone makes two sign-ins and two pairings from one address, which the 3 of
    // small_limits() would not admit.
    TestServer server(ServerSetup{.rate_limits = {.sign_ins = 30, .pairing_answers = 3, .window_ms = minute_ms}});
    const auto phone = server.sign_in_guest("phone-1");
    const auto other = server.sign_in_guest("phone-2");
    const auto first = server.start_pairing("computer-1");
    const auto second = server.start_pairing("computer-2");

    EXPECT_EQ(server.post("/v1/auth/pair/lookup", {{"code", first.code}}, phone.token).status, 200u);
    // A code refused as malformed costs a unit as well; otherwise the reject two lines down would
    // still fit.
    EXPECT_EQ(server.post("/v1/auth/pair/lookup", {{"code", "not-a-code"}}, phone.token).status, 400u);
    EXPECT_EQ(server.post("/v1/auth/pair/approve", {{"code", first.code}}, phone.token).status, 200u);
    expect_limited(server.post("/v1/auth/pair/reject", {{"code", second.code}}, phone.token));
    expect_limited(server.post("/v1/auth/pair/lookup", {{"code", second.code}}, phone.token));

    // Another phone has its own budget.
    const auto looked_up = server.post("/v1/auth/pair/lookup", {{"code", second.code}}, other.token);
    EXPECT_EQ(looked_up.status, 200u) << looked_up.body;

    // The three counted calls were made at the same clock time, so they leave together. The reject
    // that was limited before had no effect on the pairing, which can still be rejected now.
    server.clock.advance(minute_ms);
    EXPECT_EQ(server.post("/v1/auth/pair/reject", {{"code", second.code}}, phone.token).status, 200u);
}

// The clock is never moved, so everything falls into one window. The guest's sign-in, 10 pairings
// and 19 more sign-ins make exactly 30 units, and the next one is refused. The 20 lookups and
// approvals must all fit the session's own budget.
TEST(RateLimits, the_defaults_leave_ordinary_use_alone) {
    TestServer server;
    // Ten computers paired within a minute, each looked up and approved.
    const auto phone = server.sign_in_guest();
    for (int i = 0; i < 10; ++i) {
        const auto pairing = server.start_pairing("computer-" + std::to_string(i));
        ASSERT_EQ(server.post("/v1/auth/pair/lookup", {{"code", pairing.code}}, phone.token).status, 200u);
        ASSERT_EQ(server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token).status, 200u);
    }
    // Beyond 30 sign-ins a minute from one address, the service says no.
    for (int i = 0; i < 19; ++i)
        ASSERT_EQ(sign_in(server, "phone-" + std::to_string(i)).status, 200u);
    expect_limited(sign_in(server, "phone-x"));
}

} // namespace
