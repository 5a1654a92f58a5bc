// User names, the session list, revoking sessions and signing out.

#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// The name is passed as json, not as a string, so that a case can also send a number or null. The
// reply comes back unchecked because callers expect refusals as well as successes.
HttpReply claim(const TestServer& server, const SignedIn& who, const json& username) {
    return server.call("PUT", "/v1/me/username", json{{"username", username}}.dump(), who.token);
}

TEST(Username, rules) {
    struct Case {
        json name;
        const char* error; // "" when the name is accepted
    };
    // The lengths bracket the allowed range: 3 and 20 characters pass, 2 and 21 do not. Reserved
    // words such as admin are refused with digits or underscores around them, yet admiral and
    // rooted_2 pass, while a protected name is refused anywhere inside a longer one, as in
    // TheWhisklyCat. The digit 1 has to be read both as i (wh1skly) and as l (nul1). GiantOrange
    // guards the other side: with its small i read as l it would contain the protected word of
    // lantor_fan. A value that is no string answers BAD_REQUEST instead.
    const Case cases[] = {
        {"abc", ""},
        {"Mochi_the_2nd", ""},
        {std::string(20, 'a'), ""},
        {"ab", "USERNAME_INVALID"},
        {std::string(21, 'a'), "USERNAME_INVALID"},
        {"with space", "USERNAME_INVALID"},
        {"dash-name", "USERNAME_INVALID"},
        {"\xC3\xA9mile", "USERNAME_INVALID"}, // a letter outside ASCII
        {"admin", "USERNAME_INVALID"},
        {"ROOT", "USERNAME_INVALID"},
        {"Support", "USERNAME_INVALID"},
        {"moderator", "USERNAME_INVALID"},
        {"whiskly", "USERNAME_INVALID"},
        {"TheWhisklyCat", "USERNAME_INVALID"},
        {"lantor_fan", "USERNAME_INVALID"},
        // Look-alikes of reserved and protected names.
        {"whiskIy", "USERNAME_INVALID"},
        {"wh1skly", "USERNAME_INVALID"},
        {"lant0r", "USERNAME_INVALID"},
        {"r00t", "USERNAME_INVALID"},
        {"4dmin", "USERNAME_INVALID"},
        {"admin1", "USERNAME_INVALID"},
        {"ADMIN_", "USERNAME_INVALID"},
        {"Support_", "USERNAME_INVALID"},
        {"5y5t3m", "USERNAME_INVALID"},
        {"nul1", "USERNAME_INVALID"},
        {"root_42", "USERNAME_INVALID"},
        {"My_Wh1skIy_Cat", "USERNAME_INVALID"},
        // Ordinary names with digits, and names that merely resemble a
        // reserved word in part, stay allowed.
        {"alice", ""},
        {"sam_1999", ""},
        {"b0b_the_builder", ""},
        {"GiantOrange", ""},
        {"admiral", ""},
        {"rooted_2", ""},
        {"1234", ""},
        {5, "BAD_REQUEST"},
        {nullptr, "BAD_REQUEST"},
    };
    TestServer server;
    // One guest goes through all cases, so each accepted name after the first is a rename of the
    // same account.
    const auto guest = server.sign_in_guest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.dump());
        const auto reply = claim(server, guest, c.name);
        // This also covers success: error() has to be empty for an accepted name.
        EXPECT_EQ(reply.error(), c.error) << reply.body;
        if (std::string_view(c.error).empty()) {
            EXPECT_EQ(reply.status, 200u);
            // The name comes back exactly as typed, capitals included, although the reserved words
            // are matched without regard to case.
            EXPECT_EQ(reply.json()["username"], c.name);
        } else {
            EXPECT_EQ(reply.status, 400u);
        }
    }
}

TEST(Username, a_name_belongs_to_one_account_regardless_of_case) {
    TestServer server;
    const auto a = server.sign_in_guest("phone-a");
    const auto b = server.sign_in_guest("phone-b");
    struct Step {
        const SignedIn* who;
        const char* name;
        unsigned status;
    };
    // The order matters, as each step builds on the names held after the one before. Once a has
    // moved from MOCHI to Biscuit, b can take mochi, and that in turn makes the last step a
    // conflict for a.
    const Step steps[] = {
        {&a, "Mochi", 200},
        {&b, "mochi", 409},   // taken
        {&a, "MOCHI", 200},   // the owner may change its case
        {&a, "Biscuit", 200}, // which frees the old name
        {&b, "mochi", 200},
        {&a, "Mochi", 409},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto reply = claim(server, *step.who, step.name);
        EXPECT_EQ(reply.status, step.status) << reply.body;
        if (step.status == 409) {
            EXPECT_EQ(reply.error(), "USERNAME_TAKEN");
        }
    }
    // The refused last step must leave the old name in place: a is still Biscuit, neither renamed
    // nor without a name.
    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, a.token).json()["username"], "Biscuit");
    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, b.token).json()["username"], "mochi");
}

// The status is checked with EXPECT because GoogleTest's ASSERT macros return without a value and
// so do not compile in a function that returns one.
json sessions_of(const TestServer& server, const SignedIn& who) {
    const auto reply = server.call("GET", "/v1/me/sessions", std::nullopt, who.token);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.json()["sessions"];
}

// Sorting makes comparisons independent of the order the server lists sessions in, and is what
// allows callers to use binary_search on the result.
std::vector<std::string> ids(const json& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions)
        out.push_back(s["id"]);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Sessions, the_list_shows_each_device_and_marks_the_current_one) {
    TestServer server;
    const auto phone = server.sign_in_guest("phone-1");
    // The minute between the two sign-ins gives them different creation times, 12:00 and 12:01,
    // which the createdAt check below tells apart.
    server.clock.advance(minute_ms);
    const auto computer = server.pair_computer(phone, "computer-1", "Windows PC");

    // The same two sessions are listed through each token in turn: the device facts must stay the
    // same while the current mark moves to the viewer's own session.
    for (const auto* viewer : {&phone, &computer}) {
        const json sessions = sessions_of(server, *viewer);
        // Without this check an empty list would pass, since the loop below would have nothing to
        // compare.
        ASSERT_EQ(sessions.size(), 2u);
        for (const auto& s : sessions) {
            const bool is_phone = s["id"] == phone.session_id;
            EXPECT_EQ(s["current"], s["id"] == viewer->session_id);
            EXPECT_EQ(s["deviceId"], is_phone ? "phone-1" : "computer-1");
            EXPECT_EQ(s["platform"], is_phone ? "web" : "windows");
            EXPECT_EQ(s["model"], is_phone ? "Phone" : "Windows PC");
            EXPECT_EQ(s["createdAt"], is_phone ? "2024-05-01T12:00:00.000Z" : "2024-05-01T12:01:00.000Z");
            // Only the type is checked, so this test sets no rule for which time is shown.
            EXPECT_TRUE(s["lastSeenAt"].is_string());
        }
    }
}

TEST(Sessions, revoking_one_ends_only_that_one) {
    TestServer server;
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    const auto stranger = server.sign_in_guest("phone-2");

    // Another account's session cannot be named.
    const auto foreign = server.call("DELETE", "/v1/me/sessions/" + phone.session_id, std::nullopt,
                                     stranger.token);
    // An id that is already revoked gets the same status at the end of this test, so the status
    // does not tell a stranger that the session exists.
    EXPECT_EQ(foreign.status, 404u);
    EXPECT_EQ(foreign.error(), "NOT_FOUND");

    const auto revoked = server.call("DELETE", "/v1/me/sessions/" + computer.session_id,
                                     std::nullopt, phone.token);
    ASSERT_EQ(revoked.status, 200u) << revoked.body;

    const auto me = server.call("GET", "/v1/me", std::nullopt, computer.token);
    EXPECT_EQ(me.status, 401u);
    // A revoked token is still recognised: it gets its own error and a reason, not the
    // UNAUTHORIZED of an unknown token. The reason "revoked" differs from "logout" and "replaced",
    // which other tests expect.
    EXPECT_EQ(me.error(), "SESSION_REVOKED");
    EXPECT_EQ(me.json()["revokeReason"], "revoked");

    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, phone.token).status, 200u);
    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, stranger.token).status, 200u);
    // Revoked sessions drop out of the list, even though their tokens still get a specific answer.
    EXPECT_EQ(ids(sessions_of(server, phone)), std::vector<std::string>{phone.session_id});
    const auto twice = server.call("DELETE", "/v1/me/sessions/" + computer.session_id,
                                   std::nullopt, phone.token);
    EXPECT_EQ(twice.status, 404u);
}

TEST(Logout, signs_out_this_device_or_all_of_them) {
    struct Case {
        const char* body;
        bool computer_survives;
    };
    // An empty body, an empty object and an explicit false all mean this device only; just a true
    // "all" reaches the paired computer.
    const Case cases[] = {{"{}", true}, {"", true}, {R"({"all":false})", true}, {R"({"all":true})", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each case needs a fresh server, as the logout ends sessions that the next case would
        // rely on.
        TestServer server;
        const auto phone = server.sign_in_guest();
        const auto computer = server.pair_computer(phone, "computer-1");
        // A second account shows that "all" stops at the account's own sessions.
        const auto other = server.sign_in_guest("phone-2");

        const auto reply = server.call("POST", "/v1/auth/logout", std::string(c.body), phone.token);
        ASSERT_EQ(reply.status, 200u) << reply.body;

        const auto phone_me = server.call("GET", "/v1/me", std::nullopt, phone.token);
        EXPECT_EQ(phone_me.error(), "SESSION_REVOKED");
        EXPECT_EQ(phone_me.json()["revokeReason"], "logout");
        const auto computer_me = server.call("GET", "/v1/me", std::nullopt, computer.token);
        EXPECT_EQ(computer_me.status, c.computer_survives ? 200u : 401u);
        if (!c.computer_survives) {
            // Sessions ended from another device by "all" carry the reason "logout" too, not
            // "revoked".
            EXPECT_EQ(computer_me.json()["revokeReason"], "logout");
        }
        EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, other.token).status, 200u);
    }
}

TEST(Logout, refuses_a_body_it_does_not_understand) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    // Neither "yes" nor 1 is converted to true, and an array is refused although it is valid JSON.
    for (const char* body : {R"({"all":"yes"})", R"({"all":1})", "[]"}) {
        SCOPED_TRACE(body);
        const auto reply = server.call("POST", "/v1/auth/logout", std::string(body), phone.token);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.error(), "BAD_REQUEST");
    }
    // The refusal must come before any session is ended, so the token still works.
    EXPECT_EQ(server.call("GET", "/v1/me", std::nullopt, phone.token).status, 200u);
}

TEST(Sessions, an_eleventh_session_replaces_the_longest_idle_one) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    std::vector<SignedIn> computers;
    // Nine computers and the phone make ten sessions. Pairing them a minute apart gives each
    // computer a different idle time, with computer-1 idle longest.
    for (int i = 1; i <= 9; ++i) {
        server.clock.advance(minute_ms);
        computers.push_back(server.pair_computer(phone, "computer-" + std::to_string(i)));
    }
    ASSERT_EQ(sessions_of(server, phone).size(), 10u);

    // The phone's session is the oldest, but it was just used: the first
    // computer is now the one idle longest.
    server.clock.advance(minute_ms);
    ASSERT_EQ(server.call("GET", "/v1/me", std::nullopt, phone.token).status, 200u);
    server.clock.advance(minute_ms);
    // This is minute 11 after the phone's sign-in. The phone was used at minute 10 and computer-1
    // was paired at minute 1, so computer-1 has to make room.
    const auto newest = server.pair_computer(phone, "computer-10");

    const auto replaced = server.call("GET", "/v1/me", std::nullopt, computers[0].token);
    EXPECT_EQ(replaced.status, 401u);
    EXPECT_EQ(replaced.error(), "SESSION_REVOKED");
    EXPECT_EQ(replaced.json()["revokeReason"], "replaced");

    const json sessions = sessions_of(server, phone);
    // One session came and one went, so the count stays at ten.
    EXPECT_EQ(sessions.size(), 10u);
    const auto live = ids(sessions);
    EXPECT_FALSE(std::binary_search(live.begin(), live.end(), computers[0].session_id));
    // The phone has the oldest session, computers[1] is the next longest idle, and the newest is
    // the one just added; none of them may be lost. The list type is spelled out because the
    // pointers differ in constness, which a bare brace list could not deduce.
    for (const SignedIn* kept : std::initializer_list<const SignedIn*>{&phone, &computers[1], &newest})
        EXPECT_TRUE(std::binary_search(live.begin(), live.end(), kept->session_id));
}

} // namespace
