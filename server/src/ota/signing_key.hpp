#pragma once

// The key that signs web-bundle manifests: RSA with a 2048-bit modulus,
// RSASSA-PKCS1-v1_5 over SHA-256. Shells carry the public half, compiled in
// as a PEM SubjectPublicKeyInfo text, and refuse any manifest it does not
// verify.
//
// The private half lives in a PEM file readable by the service's user only.
// Nothing here logs or prints it; messages name the file, never its content.

#include "support/result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace whiskly::server::ota {

inline constexpr int signing_key_bits = 2048;

class SigningKey {
public:
    // A fresh key pair from the operating system's generator.
    static Result<SigningKey> generate();
    // Reads a PEM private key; anything but an RSA 2048 key is refused.
    static Result<SigningKey> from_pem(std::string_view pem);
    // Reads the key file, first closing it to other users when it is open
    // to them. `tightened` (when given) says whether that was needed.
    static Result<SigningKey> load(const std::filesystem::path& file, bool* tightened = nullptr);

    // The public half as PEM SubjectPublicKeyInfo ("-----BEGIN PUBLIC
    // KEY-----"): 451 characters for a 2048-bit key.
    std::string public_pem() const;

    // The RSASSA-PKCS1-v1_5 signature with SHA-256 of `bytes`: 256 bytes.
    Result<std::string> sign(std::string_view bytes) const;

    // Writes the private half (PKCS #8 PEM) to a new file, mode 0600 whatever
    // the umask. An existing file is never replaced: the shells built with
    // its public half would stop trusting the service.
    Result<void> write_private(const std::filesystem::path& file) const;

private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

} // namespace whiskly::server::ota
