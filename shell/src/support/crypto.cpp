/*
 * Wraps OpenSSL's SHA-256 and RSA signature check, and converts bytes to and from text forms. Both
 * base64 encoders share one routine that differs by alphabet and padding, while the decoder
 * accepts just the padded standard form. The RSA key is parsed once from PEM and then reused for
 * checks. OpenSSL reports errors through a per-thread queue, which the RSA code empties so that
 * one call's errors are not taken for another's.
 */
#include "support/crypto.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace whiskly::support {

namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Turns each 3 bytes into 4 symbols of 6 bits: "Man" becomes "TWFu". The casts through uint8_t
// keep bytes above 127 from being sign-extended into the rest of the group.
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                               uint32_t(uint8_t(bytes[i + 2]));
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        out.push_back(alphabet[group >> 6 & 63]);
        out.push_back(alphabet[group & 63]);
    }
    // One or two bytes are left over. They fill the group from the top, with zero bits below: "M"
    // gives "TQ" and "Ma" gives "TWE", followed by "==" or "=" when padding is wanted.
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2)
            group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        if (rest == 2)
            out.push_back(alphabet[group >> 6 & 63]);
        if (pad)
            out.append(rest == 2 ? "=" : "==");
    }
    return out;
}

int standard_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Takes the oldest queued error, usually the root cause, and drops the rest. The fallback serves
// when OpenSSL queued nothing.
std::string openssl_error(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

Sha256 sha256(std::string_view bytes) {
    Sha256 digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

std::string hex_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 127 too.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected("invalid length " + std::to_string(text.size()) +
                               ", not a multiple of 4");
    // At most two trailing '=' count as padding. One anywhere else reaches standard_value, which
    // returns -1, and is rejected.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const size_t data = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int bits = 0;
    for (size_t i = 0; i < data; ++i) {
        const int value = standard_value(text[i]);
        if (value < 0)
            return std::unexpected("invalid symbol at offset " + std::to_string(i));
        // Old bits shift out of the top harmlessly, as only the lowest `bits` bits still matter.
        // For "TQ==", 19 and 16 give 1232 with 12 bits; 1232 >> 4 is 77, 'M', and the 4 bits left
        // are zero. "TR==" leaves a 1 there and is refused below.
        group = group << 6 | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char(group >> bits & 0xFF));
        }
    }
    // The padded group's last character may carry bits beyond the data; a
    // canonical encoder writes them as zero.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0)
        return std::unexpected("invalid last symbol at offset " + std::to_string(data - 1));
    return out;
}

// Owns the OpenSSL key and frees it when the last shared pointer to it goes.
struct RsaPublicKey::Key {
    EVP_PKEY* pkey;
    ~Key() { EVP_PKEY_free(pkey); }
};

std::expected<RsaPublicKey, std::string> RsaPublicKey::from_pem(std::string_view pem) {
    // Errors left by earlier calls on this thread would otherwise be reported as this one's.
    ERR_clear_error();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return std::unexpected(openssl_error("out of memory"));
    EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!pkey)
        return std::unexpected(openssl_error("not a PEM public key"));
    // Wrapped before the type check, so that the early return below frees the key as well.
    auto key = std::make_shared<Key>(pkey);
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA)
        return std::unexpected("not an RSA key");
    return RsaPublicKey(std::move(key));
}

// The modulus length in bytes: 256 for a 2048-bit key.
size_t RsaPublicKey::signature_size() const { return size_t(EVP_PKEY_get_size(key_->pkey)); }

// Hashes the message itself, so callers pass the raw text and not a digest. A failure inside
// OpenSSL gives false, just like a signature that does not match.
bool RsaPublicKey::verify_pkcs1_sha256(std::string_view message, std::string_view signature) const {
    if (signature.size() != signature_size())
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return false;
    // Belongs to `context` once initialised and is freed with it, so it must not be freed
    // separately.
    EVP_PKEY_CTX* key_context = nullptr;
    // Compared with 1 because OpenSSL may also return negative values for errors, which would
    // count as true.
    bool valid = EVP_DigestVerifyInit(context, &key_context, EVP_sha256(), nullptr, key_->pkey) == 1 &&
                 EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1 &&
                 EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size()) == 1;
    EVP_MD_CTX_free(context);
    // A failed check leaves entries in the queue that later OpenSSL calls on this thread could
    // pick up.
    ERR_clear_error();
    return valid;
}

} // namespace whiskly::support
