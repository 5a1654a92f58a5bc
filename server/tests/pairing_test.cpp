// Pairing a computer: the computer starts and polls, a signed-in phone looks
// the code up and approves or rejects it, once, before it expires.

#include "support/crypto.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// Must match the lifetime the server gives a pairing. The expiry test steps to 1 ms before this
// value and then to exactly this value, so a mismatch shows up there.
constexpr int64_t pairing_ttl_ms = 5 * minute_ms;

// Falls back to an empty string when the reply is not an object or has no status, so an error
// reply fails the comparison with a readable mismatch. A status that is present but not a string
// makes get throw.
std::string status_of(const HttpReply& reply) {
    const auto body = reply.json();
    return body.is_object() && body.contains("status") ? body["status"].get<std::string>() : "";
}

TEST(Pairing, start_hands_out_a_code_that_expires_in_five_minutes) {
    TestServer server;
    const auto reply = server.post("/v1/auth/pair/start",
                                   TestServer::device_body("computer-1", "Computer", "windows"));
    // Stops here on a failed start, because the lines below read fields that only a successful
    // reply carries. The body is printed to show the server's error.
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const json body = reply.json();
    const std::string code = body["code"];
    // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 bits per
    // character, rounded up.
    EXPECT_EQ(code.size(), 43u);
    EXPECT_TRUE(crypto::is_base64url(code));
    EXPECT_GT(body["pollMs"].get<int>(), 0);
    // An exact string can be expected because the server runs on the test clock. With a
    // five-minute lifetime it puts the start at 12:00:00.000.
    EXPECT_EQ(body["expiresAt"], "2024-05-01T12:05:00.000Z");
    // The code is shown to the phone, while the poll secret collects the sign-in. If they were
    // equal, seeing the code would be enough to poll for the computer's token.
    EXPECT_NE(body["pollSecret"], body["code"]);

    const auto polled = server.poll({body["pairId"], body["pollSecret"], code});
    EXPECT_EQ(status_of(polled), "pending");
}

TEST(Pairing, approval_signs_the_computer_in_to_the_phones_account_once) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto pairing = server.start_pairing("computer-1", "Windows PC");

    const auto lookup = server.post("/v1/auth/pair/lookup", {{"code", pairing.code}}, phone.token);
    ASSERT_EQ(lookup.status, 200u) << lookup.body;
    EXPECT_EQ(lookup.json()["model"], "Windows PC");
    EXPECT_EQ(lookup.json()["platform"], "windows");
    // This server is set up without a country header, so it has no source for the country and
    // reports the fallback.
    EXPECT_EQ(lookup.json()["country"], "unknown");
    // The phone's lookup is visible to the computer: the same poll that answers "pending" before a
    // lookup answers "scanned" after it, while the pairing can still be approved.
    EXPECT_EQ(status_of(server.poll(pairing)), "scanned");

    const auto approved = server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token);
    ASSERT_EQ(approved.status, 200u) << approved.body;

    const auto delivered = server.poll(pairing);
    // Delivery happens on this poll, and its reply is the one that holds the token. The reply is
    // therefore kept in a variable and checked first, since polling again would not return the
    // token.
    ASSERT_EQ(status_of(delivered), "approved") << delivered.body;
    const json body = delivered.json();
    EXPECT_EQ(body["account"]["userId"], phone.user_id);
    const std::string token = body["token"];
    // The computer gets a token of its own instead of a copy of the phone's. The /v1/me call then
    // shows that both tokens lead to the same user.
    EXPECT_NE(token, phone.token);
    const auto me = server.call("GET", "/v1/me", std::nullopt, token);
    EXPECT_EQ(me.json()["userId"], phone.user_id);

    // The sign-in is handed out once; later polls send the computer to a
    // fresh pairing.
    const auto again = server.poll(pairing);
    EXPECT_EQ(status_of(again), "expired");
    EXPECT_FALSE(again.json().contains("token"));
}

TEST(Pairing, pairing_more_computers_than_the_session_limit_keeps_the_phone_signed_in) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    // Each computer comes a few seconds after the one before: too soon for
    // the phone's ordinary use to refresh its last-seen time, so only the
    // approval itself can tell that the phone is the device in use.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Twelve steps of 5000 ms add up to one minute. Each pairing is started after its step, so
        // none of them comes near its expiry.
        server.clock.advance(5000);
        const auto pairing = server.start_pairing("computer-" + std::to_string(i), "Computer");
        ASSERT_EQ(server.post("/v1/auth/pair/lookup", {{"code", pairing.code}}, phone.token).status,
                  200u);
        const auto approved =
            server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token);
        ASSERT_EQ(approved.status, 200u) << approved.body;
        ASSERT_EQ(status_of(server.poll(pairing)), "approved");
    }
    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, phone.token).status, 200u);
    const auto sessions = server.call("GET", "/v1/me/sessions", std::nullopt, phone.token);
    // Thirteen sessions were opened, the phone's and twelve computers'. Ten remain, and the phone
    // is among them because its token just worked, so nine computers are left and three were
    // dropped.
    EXPECT_EQ(sessions.json()["sessions"].size(), 10u) << "the oldest computers made room";
}

TEST(Pairing, the_country_comes_from_the_configured_header) {
    struct Case {
        const char* header;
        const char* country;
    };
    // A two-letter value is accepted in either case and reported in upper case, so "de" becomes
    // "DE". A value of another length, such as the three characters of "XX1" or an empty header,
    // becomes "unknown".
    const Case cases[] = {{"de", "DE"}, {"GB", "GB"}, {"XX1", "unknown"}, {"", "unknown"}};
    TestServer server(ServerSetup{.country_header = "x-client-country"});
    const auto phone = server.sign_in_guest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Goes through call instead of start_pairing because the request needs an extra header.
        // Its name has to equal the country_header given to the server above.
        const auto started = server.call("POST", "/v1/auth/pair/start",
                                         TestServer::device_body("computer-1").dump(), "",
                                         {{"x-client-country", c.header}});
        // The phone's lookup passes no country header, so the expected value has to come from what
        // the server recorded when the computer started the pairing.
        const auto lookup =
            server.post("/v1/auth/pair/lookup", {{"code", started.json()["code"]}}, phone.token);
        EXPECT_EQ(lookup.json()["country"], c.country);
    }
}

TEST(Pairing, rejection_reaches_the_computer_without_a_sign_in) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto pairing = server.start_pairing();
    // Rejects without a lookup first: an answer is accepted while the pairing is still pending.
    const auto rejected = server.post("/v1/auth/pair/reject", {{"code", pairing.code}}, phone.token);
    ASSERT_EQ(rejected.status, 200u) << rejected.body;

    const auto polled = server.poll(pairing);
    EXPECT_EQ(status_of(polled), "rejected");
    EXPECT_FALSE(polled.json().contains("token"));
}

// The first answer settles a pairing, and every later request with the code gets the same 404,
// whichever account sends it. In the fourth case the phone rejects, the other account's approval
// is refused as "used", and the computer still sees "rejected".
TEST(Pairing, a_code_is_answered_once) {
    struct Case {
        const char* name;
        const char* first;      // by the phone
        const char* second;
        bool second_by_other;   // another account answers second
        const char* final_poll; // what the computer sees in the end
    };
    const Case cases[] = {
        {"replayed approval", "approve", "approve", false, "approved"},
        {"approval by another account after an approval", "approve", "approve", true, "approved"},
        {"rejection by another account after an approval", "approve", "reject", true, "approved"},
        {"approval after a rejection", "reject", "approve", true, "rejected"},
        {"lookup after an approval", "approve", "lookup", true, "approved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that sessions and pairings from one case cannot affect
        // the next.
        TestServer server;
        const auto phone = server.sign_in_guest("phone-1");
        const auto other = server.sign_in_guest("phone-2");
        const auto pairing = server.start_pairing();
        const auto first = server.post(std::string("/v1/auth/pair/") + c.first,
                                       {{"code", pairing.code}}, phone.token);
        ASSERT_EQ(first.status, 200u) << first.body;

        const auto second = server.post(std::string("/v1/auth/pair/") + c.second,
                                        {{"code", pairing.code}},
                                        c.second_by_other ? other.token : phone.token);
        // Even the same phone repeating its own approval is refused, so a client cannot treat a
        // retried approval as harmless success. The reason field separates a used code from an
        // expired one, as both share status and error.
        EXPECT_EQ(second.status, 404u);
        EXPECT_EQ(second.error(), "NOT_FOUND");
        EXPECT_EQ(second.json()["reason"], "used");

        // Polled once and reused below, because a second poll after a delivered approval would
        // answer "expired".
        const auto polled = server.poll(pairing);
        EXPECT_EQ(status_of(polled), c.final_poll);
        if (status_of(polled) == "approved") {
            // The status alone would not show who won. The user id proves that the second
            // account's request did not redirect the sign-in to itself.
            EXPECT_EQ(polled.json()["account"]["userId"], phone.user_id);
        }
    }
}

TEST(Pairing, an_expired_code_cannot_be_answered) {
    struct Case {
        const char* action;
        int64_t age_ms;
        unsigned status;
    };
    // The lifetime excludes its end: at 299,999 ms a code is still answered, and at exactly
    // 300,000 ms it is refused. Lookup, approve and reject share this limit.
    const Case cases[] = {
        {"lookup", pairing_ttl_ms - 1, 200},  {"lookup", pairing_ttl_ms, 404},
        {"approve", pairing_ttl_ms - 1, 200}, {"approve", pairing_ttl_ms, 404},
        {"reject", pairing_ttl_ms - 1, 200},  {"reject", pairing_ttl_ms, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " at " + std::to_string(c.age_ms) + " ms");
        TestServer server;
        const auto phone = server.sign_in_guest();
        const auto pairing = server.start_pairing();
        server.clock.advance(c.age_ms);
        const auto reply = server.post(std::string("/v1/auth/pair/") + c.action,
                                       {{"code", pairing.code}}, phone.token);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 404) {
            EXPECT_EQ(reply.error(), "NOT_FOUND");
            EXPECT_EQ(reply.json()["reason"], "expired");
            // The computer has to learn of the expiry as well, so that it stops waiting on a code
            // the phone can no longer answer.
            EXPECT_EQ(status_of(server.poll(pairing)), "expired");
        }
    }
}

TEST(Pairing, an_approval_given_in_time_is_delivered_after_the_expiry) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto pairing = server.start_pairing();
    server.clock.advance(pairing_ttl_ms - 1);
    ASSERT_EQ(server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token).status, 200u);
    // The poll comes 899,999 ms after the start, almost ten minutes past the expiry. The lifetime
    // limits when the phone may answer, not when the computer may collect an approval already
    // given.
    server.clock.advance(10 * minute_ms);
    EXPECT_EQ(status_of(server.poll(pairing)), "approved");
}

// An approval depends on the session that gave it, not merely on the account. In the cases other
// than signing out everywhere, the second computer's session on the same account does not keep the
// approval alive.
TEST(Pairing, an_approval_lapses_when_the_approving_session_ends_before_the_poll) {
    struct Case {
        const char* name;
        // Ends the phone's session; `other` is a computer signed in to the
        // same account earlier.
        std::function<void(const TestServer&, const SignedIn& phone, const SignedIn& other)> end;
        const char* reason; // the phone's revokeReason afterwards
    };
    // Each case ends the phone's session by a different route. The lambdas return void because
    // ASSERT macros need that, and a failed ASSERT leaves just the lambda, not the test.
    const Case cases[] = {
        {"sign out everywhere",
         [](const TestServer& server, const SignedIn& phone, const SignedIn&) {
             ASSERT_EQ(server.post("/v1/auth/logout", {{"all", true}}, phone.token).status, 200u);
         },
         "logout"},
        {"sign out",
         [](const TestServer& server, const SignedIn& phone, const SignedIn&) {
             ASSERT_EQ(server.post("/v1/auth/logout", json::object(), phone.token).status, 200u);
         },
         "logout"},
        {"revoked from the session list",
         [](const TestServer& server, const SignedIn& phone, const SignedIn& other) {
             ASSERT_EQ(server.call("DELETE", "/v1/me/sessions/" + phone.session_id, std::nullopt,
                                   other.token)
                           .status,
                       200u);
         },
         "revoked"},
        {"replaced by newer sessions",
         [](const TestServer& server, const SignedIn&, const SignedIn& other) {
             // The phone has now been idle the longest of eleven sessions.
             for (int i = 0; i < 9; ++i)
                 server.pair_computer(other, "later-" + std::to_string(i));
         },
         "replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        const auto phone = server.sign_in_guest();
        const auto other = server.pair_computer(phone, "computer-0");
        const auto pairing = server.start_pairing("computer-1");
        ASSERT_EQ(server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token).status,
                  200u);
        // Two minutes stay within the five-minute lifetime, so the "expired" seen below comes from
        // the ended session and not from the pairing's age.
        server.clock.advance(2 * minute_ms);
        c.end(server, phone, other);
        const auto phone_now = server.call("GET", "/v1/me", std::nullopt, phone.token);
        // Confirms that the session really ended, and for the expected reason, before the pairing
        // is judged. It also stops the test when a step inside the lambda failed.
        ASSERT_EQ(phone_now.error(), "SESSION_REVOKED") << phone_now.body;
        ASSERT_EQ(phone_now.json()["revokeReason"], c.reason);

        const auto polled = server.poll(pairing);
        EXPECT_EQ(status_of(polled), "expired") << polled.body;
        EXPECT_FALSE(polled.json().contains("token"));
        // The lapse is final: a second poll gives the same answer and does not bring the approval
        // back.
        EXPECT_EQ(status_of(server.poll(pairing)), "expired");
        const auto listed = server.call("GET", "/v1/me/sessions", std::nullopt, other.token);
        // Signing out everywhere can end this computer's session too, and then there is no list to
        // read. Where the list is available, it must show no session for the computer whose
        // approval lapsed.
        if (listed.status == 200) {
            for (const auto& session : listed.json()["sessions"])
                EXPECT_NE(session["deviceId"], "computer-1") << listed.body;
        }
    }
}

TEST(Pairing, only_a_signed_in_account_answers) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto signed_out = server.sign_in_guest("phone-2");
    // Signing out leaves a token that was once valid. The server reports it as SESSION_REVOKED,
    // whereas a missing token or a random one that was never issued gets UNAUTHORIZED.
    ASSERT_EQ(server.post("/v1/auth/logout", json::object(), signed_out.token).status, 200u);
    const auto pairing = server.start_pairing();
    struct Case {
        const char* action;
        std::string token;
        const char* error;
    };
    const Case cases[] = {
        {"lookup", "", "UNAUTHORIZED"},
        {"approve", "", "UNAUTHORIZED"},
        {"reject", "", "UNAUTHORIZED"},
        {"approve", signed_out.token, "SESSION_REVOKED"},
        {"approve", crypto::random_token(32), "UNAUTHORIZED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " with " + c.error);
        const auto reply =
            server.post(std::string("/v1/auth/pair/") + c.action, {{"code", pairing.code}}, c.token);
        EXPECT_EQ(reply.status, 401u);
        EXPECT_EQ(reply.error(), c.error);
    }
    // None of them touched the pairing: the phone still can.
    EXPECT_EQ(status_of(server.poll(pairing)), "pending");
    // Also proves that the refused attempts did not use up the code, since a code takes one
    // answer.
    EXPECT_EQ(server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token).status, 200u);
}

TEST(Pairing, unknown_pairings_and_codes_reveal_nothing) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto pairing = server.start_pairing();
    struct PollCase {
        const char* name;
        json body;
        unsigned status;
        const char* error;
    };
    // Well-formed but wrong values all get the same 404, so a caller with a wrong secret cannot
    // tell whether the pairing id exists. A missing secret or one of the wrong type is refused
    // earlier, with 400.
    const PollCase polls[] = {
        {"wrong secret", {{"pairId", pairing.pair_id}, {"pollSecret", crypto::random_token(32)}}, 404, "NOT_FOUND"},
        {"the code as secret", {{"pairId", pairing.pair_id}, {"pollSecret", pairing.code}}, 404, "NOT_FOUND"},
        {"unknown pairing", {{"pairId", crypto::random_token(16)}, {"pollSecret", pairing.poll_secret}}, 404, "NOT_FOUND"},
        {"no secret", {{"pairId", pairing.pair_id}}, 400, "BAD_REQUEST"},
        {"secret as number", {{"pairId", pairing.pair_id}, {"pollSecret", 12}}, 400, "BAD_REQUEST"},
    };
    for (const auto& c : polls) {
        SCOPED_TRACE(c.name);
        const auto reply = server.post("/v1/auth/pair/poll", c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.error(), c.error);
    }

    struct CodeCase {
        const char* name;
        // Held as json rather than a string so that a case can send a number.
        json code;
        unsigned status;
        const char* error;
    };
    // The random token has the form of a real code and so reaches the search, which ends in 404.
    // The other values fail the format check with 400, including a real code with a prefix: the
    // server does not strip it.
    const CodeCase codes[] = {
        {"a code never shown", crypto::random_token(32), 404, "NOT_FOUND"},
        {"the pairing id", pairing.pair_id, 400, "BAD_REQUEST"},
        {"the code with a prefix", "whiskly-pair:1:" + pairing.code, 400, "BAD_REQUEST"},
        {"a number", 5, 400, "BAD_REQUEST"},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.name);
        const auto reply = server.post("/v1/auth/pair/approve", {{"code", c.code}}, phone.token);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.error(), c.error);
    }
    // The right id and secret still work, and none of the failed polls or approvals changed the
    // pairing's state.
    EXPECT_EQ(status_of(server.poll(pairing)), "pending");
}

// Taking the sign-in must be a single atomic step on the server. If checking for an approval and
// marking it delivered were separate, two polls could both receive a token.
TEST(Pairing, concurrent_polls_deliver_the_sign_in_to_one_of_them) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto pairing = server.start_pairing();
    // Approved before any thread starts, so every poller has a chance to win and "pending" is not
    // a possible outcome.
    ASSERT_EQ(server.post("/v1/auth/pair/approve", {{"code", pairing.code}}, phone.token).status, 200u);

    constexpr int pollers = 8;
    // Other statuses are counted in neither total, so an error reply leaves the sum below eight
    // and fails a check below.
    std::atomic<int> approved{0}, expired{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < pollers; ++i)
        threads.emplace_back([&] {
            const auto status = status_of(server.poll(pairing));
            if (status == "approved")
                ++approved;
            else if (status == "expired")
                ++expired;
        });
    // The threads use the counters, server and pairing by reference, so all of them must finish
    // before the totals are read and those locals go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(approved.load(), 1);
    EXPECT_EQ(expired.load(), pollers - 1);
}

} // namespace
