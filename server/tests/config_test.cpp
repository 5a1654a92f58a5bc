// The settings file of the service.

#include "config/config.hpp"

#include <gtest/gtest.h>

using namespace whiskly::server;

namespace {

// This has 43 characters, the length of 32 bytes in base64 without padding. A row below adds "="
// and is refused.
constexpr const char* secret = "dGYepP5suJdkoD0vKFTvQ6WbeN4hJk03Uh6ibUAmmdW";

// `extra` goes in just before the closing brace, so it must be empty or begin with a comma. Both
// required settings are always present, which leaves `extra` as the only possible cause of an
// error.
std::string settings(const std::string& extra) {
    return std::string(R"({"signingSecret": ")") + secret + R"(", "signingLabel": "abcd-efg")" + extra + "}";
}

TEST(Config, accepts_only_well_formed_settings) {
    struct Case {
        std::string text;
        const char* problem; // "" when the settings are accepted
    };
    // Each refused row has one thing wrong, so that the message can be tied to it. The accepted
    // label is four lower-case letters, a hyphen and three more. The bad ones lack the hyphen,
    // move it, add a second or use a capital. "signingsecret" shows that names are matched by case
    // and that a misspelt setting is not ignored.
    const Case cases[] = {
        {settings(""), ""},
        {settings(R"(, "publicUrl": "https://sync.example.org", "countryHeader": "x-country")"), ""},
        {R"({"signingSecret": "short", "signingLabel": "abcd-efg"})", "signingSecret"},
        {std::string(R"({"signingSecret": ")") + secret + "=" + R"(", "signingLabel": "abcd-efg"})", "signingSecret"},
        {std::string(R"({"signingSecret": ")") + secret + R"(", "signingLabel": "abcdefgh"})", "signingLabel"},
        {std::string(R"({"signingSecret": ")") + secret + R"(", "signingLabel": "abc-defgh"})", "signingLabel"},
        {std::string(R"({"signingSecret": ")") + secret + R"(", "signingLabel": "ab-d-efg"})", "signingLabel"},
        {std::string(R"({"signingSecret": ")") + secret + R"(", "signingLabel": "Abcd-efg"})", "signingLabel"},
        {std::string(R"({"signingSecret": ")") + secret + R"("})", "signingLabel is missing"},
        {R"({"signingLabel": "abcd-efg"})", "signingSecret is missing"},
        {settings(R"(, "signingsecret": "x")"), "unknown setting"},
        {settings(R"(, "publicUrl": "sync.example.org")"), "publicUrl"},
        {settings(R"(, "publicUrl": "https://sync.example.org/app")"), "publicUrl"},
        {settings(R"(, "countryHeader": "X Country")"), "countryHeader"},
        {settings(R"(, "countryHeader": 5)"), "must be a text"},
        {settings(R"(, "addressHeader": "x-client-address")"), ""},
        {settings(R"(, "addressHeader": "X-Forwarded-For")"), "addressHeader"},
        {settings(R"(, "rateLimits": false)"), ""},
        {settings(R"(, "rateLimits": "off")"), "true or false"},
        {settings(R"(, "otaSigningKeyFile": "server.ota-signing-key.pem")"), ""},
        {settings(R"(, "otaSigningKeyFile": "")"), "otaSigningKeyFile"},
        {settings(R"(, "otaSigningKeyFile": 7)"), "must be a text"},
        {"[1]", "JSON object"},
        {"{", "JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = config::parse(c.text);
        // The comparison goes through string_view because == on two char pointers would compare
        // addresses, not text.
        if (std::string_view(c.problem).empty()) {
            EXPECT_TRUE(parsed) << parsed.error();
        } else {
            // This must stop the test, as there is no error to read from settings that were
            // accepted.
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().find(c.problem), std::string::npos) << parsed.error();
        }
    }
}

TEST(Config, an_origin_loses_its_trailing_slash) {
    // A lone trailing slash is accepted and cut off, unlike the path "/app", which is refused
    // above. Code that appends a path beginning with "/" therefore gets no double slash.
    const auto parsed = config::parse(settings(R"(, "publicUrl": "https://sync.example.org/")"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->public_url, "https://sync.example.org");
}

TEST(Config, a_relative_signing_key_file_is_beside_the_settings) {
    auto parsed = config::parse(settings(R"(, "otaSigningKeyFile": "keys/ota.pem")"));
    ASSERT_TRUE(parsed) << parsed.error();
    // The base is the directory of the settings file, not the working directory: "/etc/whiskly/"
    // plus "keys/ota.pem". Neither file exists for this test, so the path is worked out without
    // opening them.
    EXPECT_EQ(config::ota_key_file(*parsed, "/etc/whiskly/server.json"),
              std::filesystem::path("/etc/whiskly/keys/ota.pem"));
    // An absolute path is used as it stands.
    parsed->ota_signing_key_file = "/srv/ota.pem";
    EXPECT_EQ(config::ota_key_file(*parsed, "/etc/whiskly/server.json"),
              std::filesystem::path("/srv/ota.pem"));
    // With no key file set there is no path at all, rather than the settings directory by itself.
    parsed->ota_signing_key_file.reset();
    EXPECT_FALSE(config::ota_key_file(*parsed, "/etc/whiskly/server.json"));
}

TEST(Config, generated_settings_are_valid_and_differ_each_time) {
    const auto a = config::generate(), b = config::generate();
    for (const auto& generated : {a, b}) {
        // Going through to_json and parse proves that generated settings will be accepted when
        // they are read back, and that neither value changes on the way.
        const auto reparsed = config::parse(config::to_json(generated));
        ASSERT_TRUE(reparsed) << reparsed.error() << config::to_json(generated);
        EXPECT_EQ(reparsed->signing_secret, generated.signing_secret);
        EXPECT_EQ(reparsed->signing_label, generated.signing_label);
    }
    // Only the secrets have to differ; nothing is asserted about the labels.
    EXPECT_NE(a.signing_secret, b.signing_secret);
}

} // namespace
