// Guest sign-in with its request signature, and what a bearer token opens.

#include "support/crypto.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// The bytes a base64url text stands for.
std::string base64url_decode(std::string text) {
    // Base64url writes - and _ where standard base64 has + and /, and EVP_DecodeBlock reads only
    // the standard alphabet.
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    // EVP_DecodeBlock takes whole groups of four characters, so the padding that base64url usually
    // leaves off is put back: 43 characters become 44.
    while (text.size() % 4 != 0)
        text += '=';
    // The buffer must have its full size before the call, which writes straight into it. Four
    // characters give three bytes, so 44 need 33.
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock returns -1 for malformed input; the max turns that into an empty result
    // instead of a huge size.
    bytes.resize(static_cast<size_t>(std::max(n, 0)));
    return bytes;
}

// The key is the secret's text as it stands, and the message is the label, a newline and the
// device id. Taking all three as parameters lets a test change one and keep the others right. The
// result is 64 hex characters.
std::string sign(std::string_view secret, std::string_view label, std::string_view device_id) {
    return crypto::hex(crypto::hmac_sha256(secret, std::string(label) + "\n" + std::string(device_id)));
}

TEST(GuestSignIn, the_signature_decides) {
    TestServer server;
    const auto& secret = server.config().signing_secret;
    const auto& label = server.config().signing_label;
    struct Case {
        const char* name;
        // No value sends no header at all, while an empty string sends an empty header; both must
        // be refused.
        std::optional<std::string> signature;
        unsigned status;
        const char* error;
    };
    const std::string good = sign(secret, label, "phone-1");
    // Each refused case departs from the good signature in one respect. The other secret keeps its
    // length and changes only the first character, the signature for phone-2 is sent with a body
    // that names phone-1, and the short one lacks just the last of 64 characters. The decoded
    // secret shows that the key is the text itself, not the bytes it encodes.
    const Case cases[] = {
        {"signed with the shared secret and label", good, 200, ""},
        {"no signature", std::nullopt, 401, "BAD_SIGNATURE"},
        {"empty signature", "", 401, "BAD_SIGNATURE"},
        {"another secret", sign("x" + secret.substr(1), label, "phone-1"), 401, "BAD_SIGNATURE"},
        {"another label", sign(secret, "othr-lbl", "phone-1"), 401, "BAD_SIGNATURE"},
        {"another device id", sign(secret, label, "phone-2"), 401, "BAD_SIGNATURE"},
        {"the secret base64url-decoded as key", sign(base64url_decode(secret), label, "phone-1"), 401,
         "BAD_SIGNATURE"},
        {"cut short", good.substr(0, 63), 401, "BAD_SIGNATURE"},
        {"not hex", std::string(64, 'z'), 401, "BAD_SIGNATURE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (c.signature)
            headers.emplace_back("x-signature", *c.signature);
        // The body is the same valid one in every case, so only the signature header can change
        // the outcome.
        const auto reply = server.call("POST", "/v1/auth/anonymous",
                                       TestServer::device_body("phone-1").dump(), "", headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.error(), c.error);
    }
}

TEST(GuestSignIn, answers_a_fresh_guest_account_with_its_token) {
    TestServer server;
    const auto reply = server.call("POST", "/v1/auth/anonymous",
                                   TestServer::device_body("phone-1").dump(), "",
                                   {{"x-signature", server.signature("phone-1")}});
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const json body = reply.json();
    const std::string token = body["token"];
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(crypto::is_base64url(token));
    // The user id is not known beforehand, so it is compared with itself; the other fields are
    // fixed. Comparing whole objects also catches a field that is missing or was added.
    EXPECT_EQ(body["account"],
              json({{"userId", body["account"]["userId"]},
                    {"kind", "anonymous"},
                    {"providers", json::array()},
                    {"username", nullptr},
                    {"displayName", nullptr},
                    {"createdAt", "2024-05-01T12:00:00.000Z"},
                    {"deletion", nullptr}}));

    const auto me = server.call("GET", "/v1/me", std::nullopt, token);
    ASSERT_EQ(me.status, 200u);
    // Sign-in and /v1/me must describe the account identically, field for field.
    EXPECT_EQ(me.json(), body["account"]);

    // Each sign-in is a new guest: a lost token cannot be recovered by
    // signing in again from the same device.
    const auto again = server.sign_in_guest("phone-1");
    EXPECT_NE(again.user_id, body["account"]["userId"].get<std::string>());
}

TEST(GuestSignIn, refuses_bodies_without_the_device_facts) {
    TestServer server;
    // Starts from a valid body and changes a single field, so a refusal can be put down to that
    // field. A discarded value is the marker for removing the key, which keeps null free to be an
    // ordinary value.
    const auto with = [](const char* key, json value) {
        json body = TestServer::device_body("phone-1");
        if (value.is_discarded())
            body.erase(key);
        else
            body[key] = std::move(value);
        return body;
    };
    const json removed = json(json::value_t::discarded);
    const json cases[] = {
        with("deviceId", removed),
        with("deviceId", ""),
        with("deviceId", 7),
        with("deviceId", std::string(129, 'd')),
        with("platform", "Web"),
        with("platform", removed),
        with("clientToday", "May 1st"),
        with("clientToday", removed),
        with("device", "a phone"),
        with("device", removed),
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body.dump());
        // The signature has to match the id in the body, or the answer could be 401 for the
        // signature and the field would go untested. Where the id is missing or not a string, the
        // empty id is signed.
        const std::string device_id =
            body.contains("deviceId") && body["deviceId"].is_string() ? body["deviceId"].get<std::string>() : "";
        const auto reply = server.call("POST", "/v1/auth/anonymous", body.dump(), "",
                                       {{"x-signature", server.signature(device_id)}});
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.error(), "BAD_REQUEST");
    }
}

TEST(GuestSignIn, keeps_tokens_only_as_hashes) {
    TestServer server;
    const auto guest = server.sign_in_guest();
    const auto computer = server.pair_computer(guest, "computer-1");
    // The tables are read after the server has stopped, so requests that should leave rows behind
    // belong above this line.
    server.stop();

    std::string everything;
    // The newline after each value keeps two neighbouring values from forming a match together.
    for (const char* table : {"sessions", "pairings", "accounts"})
        for (const auto& value : server.database().raw_values(table))
            everything += value + "\n";

    // The session id proves that the dump holds real rows; with an empty dump the search for plain
    // tokens would pass without meaning anything.
    ASSERT_NE(everything.find(guest.session_id), std::string::npos) << "the rows were read";
    for (const auto& token : {guest.token, computer.token}) {
        EXPECT_EQ(everything.find(token), std::string::npos);
        // What is stored is the hex SHA-256 of the token's text, not of the bytes the text
        // encodes.
        EXPECT_NE(everything.find(crypto::hex(crypto::sha256(token))), std::string::npos);
    }
}

TEST(Me, answers_only_a_valid_bearer_token) {
    TestServer server;
    const auto guest = server.sign_in_guest();
    struct Case {
        const char* name;
        std::optional<std::string> authorization;
        unsigned status;
        const char* error;
    };
    // The scheme is matched without regard to case, the token exactly: one extra character is
    // enough to refuse it. The random token is well formed but unknown, and the session id, which
    // the session list shows, must not work as a credential. All refusals here share UNAUTHORIZED,
    // apart from the errors for revoked and expired sessions.
    const Case cases[] = {
        {"the token", "Bearer " + guest.token, 200, ""},
        {"the scheme in lower case", "bearer " + guest.token, 200, ""},
        {"no header", std::nullopt, 401, "UNAUTHORIZED"},
        {"no token", "Bearer ", 401, "UNAUTHORIZED"},
        {"another scheme", "Basic " + guest.token, 401, "UNAUTHORIZED"},
        {"a token never issued", "Bearer " + crypto::random_token(32), 401, "UNAUTHORIZED"},
        {"the token with a character more", "Bearer " + guest.token + "A", 401, "UNAUTHORIZED"},
        {"the session id instead", "Bearer " + guest.session_id, 401, "UNAUTHORIZED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (c.authorization)
            headers.emplace_back("authorization", *c.authorization);
        // The token argument stays empty and the header is built by hand, since the helper's own
        // token argument could not express the malformed cases.
        const auto reply = server.call("GET", "/v1/me", std::nullopt, "", headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.error(), c.error);
        if (c.status == 200) {
            EXPECT_EQ(reply.json()["userId"], guest.user_id);
        }
    }
}

TEST(Me, a_revoked_token_says_why) {
    TestServer server;
    const auto guest = server.sign_in_guest();
    // The logout must succeed first, or the checks below would be looking at a live session.
    ASSERT_EQ(server.post("/v1/auth/logout", json::object(), guest.token).status, 200u);

    const auto reply = server.call("GET", "/v1/me", std::nullopt, guest.token);
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.error(), "SESSION_REVOKED");
    EXPECT_EQ(reply.json()["revokeReason"], "logout");
}

TEST(Me, a_session_expires_after_365_idle_days) {
    constexpr int64_t year_ms = 365 * day_ms;
    struct Case {
        const char* name;
        std::vector<int64_t> idle_gaps; // time before each use of the token
        unsigned last_status;
        const char* last_error;
    };
    // The limit is inclusive: exactly 365 days idle still works, one millisecond more does not.
    // Three gaps of 200 days add up to 600, yet none exceeds 365 because each use starts the count
    // again. In the last case the second request follows at once, so it would succeed if the
    // refused first one had counted as a use.
    const Case cases[] = {
        {"used on the last day", {year_ms}, 200, ""},
        {"unused a moment longer", {year_ms + 1}, 401, "SESSION_EXPIRED"},
        {"each use restarts the idle time", {200 * day_ms, 200 * day_ms, 200 * day_ms}, 200, ""},
        {"expired for good once expired", {year_ms + 1, 0}, 401, "SESSION_EXPIRED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server and clock, so the time advanced in one does not age the
        // next one's session.
        TestServer server;
        const auto guest = server.sign_in_guest();
        HttpReply reply;
        for (const int64_t gap : c.idle_gaps) {
            server.clock.advance(gap);
            // Each request overwrites the reply, so only the answer after the last gap is judged.
            reply = server.call("GET", "/v1/me", std::nullopt, guest.token);
        }
        EXPECT_EQ(reply.status, c.last_status) << reply.body;
        EXPECT_EQ(reply.error(), c.last_error);
    }
}

} // namespace
