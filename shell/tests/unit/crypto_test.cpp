/*
 * Pins the hashing, text encoding and signature helpers to known results. The expected texts are
 * literals, so they do not depend on the code under test, and refusals are checked by their exact
 * error text or by a plain false. The RSA cases sign with the private half of a test key and
 * verify with its public half, so the two halves returned by test_key have to belong together.
 */
#include "support/crypto.hpp"
#include "support/fake_update_service.hpp"

#include <gtest/gtest.h>

using namespace whiskly;
using namespace std::string_literals;

namespace {

std::string hex(const support::Sha256& digest) {
    std::string out;
    for (uint8_t byte : digest) {
        // Two digits and the terminating zero that snprintf adds; byte 0x0a becomes "0a".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

} // namespace

TEST(Crypto, sha256_of_the_standard_vectors) {
    EXPECT_EQ(hex(support::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(support::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, hex_encoding_is_two_lowercase_digits_per_byte) {
    EXPECT_EQ(support::hex_encode(""), "");
    // The s suffix keeps the leading zero byte; a plain C string would end there and read as
    // empty.
    EXPECT_EQ(support::hex_encode("\0\x01\x7f\x80\xab\xff"s), "00017f80abff");
}

TEST(Crypto, base64_round_trips_in_both_alphabets) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* url;
    };
    // Lengths 0 to 6 meet each padding remainder at least twice: 4 bytes are a group of three plus
    // one byte, hence two padding signs. The bytes fb ff bf split into 62, 63, 62, 63, the two
    // values on which the alphabets differ.
    for (const auto& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                          Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
                          Case{"fooba", "Zm9vYmE=", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                          Case{"\xfb\xff\xbf"s, "+/+/", "-_-_"}, Case{"\0\0"s, "AAA=", "AAA"}}) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(support::base64_encode(c.bytes), c.standard);
        EXPECT_EQ(support::base64url_encode(c.bytes), c.url);
        EXPECT_EQ(support::base64_decode(c.standard), c.bytes);
    }
}

TEST(Crypto, base64_decoding_accepts_only_the_canonical_text) {
    struct Case {
        const char* text;
        const char* error;
    };
    // "Zm9v\n" is refused for its length, before the newline is looked at. In "Zh==" the h is 33,
    // binary 100001; its low four bits belong to no byte and must be zero, as in g, which is 32.
    for (auto c : {Case{"Zg=", "invalid length 3, not a multiple of 4"},
                   Case{"Zg", "invalid length 2, not a multiple of 4"},
                   Case{"Zm9v\n", "invalid length 5, not a multiple of 4"},
                   Case{"Zm 9", "invalid symbol at offset 2"},
                   Case{"-_-_", "invalid symbol at offset 0"},
                   Case{"Z===", "invalid symbol at offset 1"},
                   Case{"====", "invalid symbol at offset 0"},
                   Case{"Zg=A", "invalid symbol at offset 2"},
                   Case{"Zh==", "invalid last symbol at offset 1"},  // "f" with stray low bits
                   Case{"Zm9=", "invalid last symbol at offset 2"}}) {
        SCOPED_TRACE(c.text);
        auto decoded = support::base64_decode(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(Crypto, rsa_signatures_verify_only_for_the_signed_bytes_and_key) {
    auto key = support::RsaPublicKey::from_pem(test_support::test_key("ota", false));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->signature_size(), 256u);
    const std::string message = R"({"id":"u1"})";
    const std::string signature = test_support::sign(message, test_support::test_key("ota", true));
    ASSERT_EQ(signature.size(), 256u);

    EXPECT_TRUE(key->verify_pkcs1_sha256(message, signature));
    EXPECT_FALSE(key->verify_pkcs1_sha256(message + " ", signature));
    EXPECT_FALSE(key->verify_pkcs1_sha256(message.substr(1), signature));
    auto flipped = signature;
    flipped[100] ^= 1;
    EXPECT_FALSE(key->verify_pkcs1_sha256(message, flipped));
    EXPECT_FALSE(key->verify_pkcs1_sha256(message, signature.substr(1)));
    // A leading zero leaves the number the same but makes 257 bytes, and the length has to match
    // too.
    EXPECT_FALSE(key->verify_pkcs1_sha256(message, "\0"s + signature));
    EXPECT_FALSE(key->verify_pkcs1_sha256(message, ""));
    EXPECT_FALSE(key->verify_pkcs1_sha256(
        message, test_support::sign(message, test_support::test_key("ota-stranger", true))));
}

TEST(Crypto, only_a_pem_rsa_public_key_is_read) {
    // The third text is a private key, the fourth a public key cut off after 200 characters.
    for (const std::string& text : {""s, "not a key"s, test_support::test_key("ota", true),
                                    test_support::test_key("ota", false).substr(0, 200)}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_FALSE(support::RsaPublicKey::from_pem(text));
    }
}
