#pragma once

// The few cryptographic operations the shell needs to trust what it
// downloads: SHA-256, base64 in its standard and URL-safe forms, and the
// verification of RSA signatures (PKCS #1 v1.5 over SHA-256).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace whiskly::support {

using Sha256 = std::array<uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// Standard base64 ("+" and "/") with "=" padding.
std::string base64_encode(std::string_view bytes);

// Decodes standard base64 in its canonical form only: padding to a multiple
// of four characters, no white space, and zero bits where the last character
// has more bits than the data needs. Anything else is refused with a
// description, so that one byte string has exactly one accepted text.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// URL-safe base64 ("-" and "_") without padding.
std::string base64url_encode(std::string_view bytes);

// Two lowercase hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);

// An RSA public key for checking signatures.
class RsaPublicKey {
public:
    // Reads a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) holding an RSA key.
    static std::expected<RsaPublicKey, std::string> from_pem(std::string_view pem);

    // Whether `signature` is a valid RSASSA-PKCS1-v1_5 signature with SHA-256
    // of exactly `message`. A signature whose length is not the modulus
    // length is invalid.
    bool verify_pkcs1_sha256(std::string_view message, std::string_view signature) const;

    // The modulus size in bytes: the length of every valid signature.
    size_t signature_size() const;

private:
    struct Key;
    explicit RsaPublicKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

} // namespace whiskly::support
