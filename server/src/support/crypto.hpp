#pragma once

// The few primitives the service needs, on OpenSSL: random identifiers and
// secrets, SHA-256 for storing secrets and naming contents, HMAC-SHA-256 for
// request signing. (The update signing key is in ota/signing_key.hpp.)

#include <cstdint>
#include <string>
#include <string_view>

namespace whiskly::server::crypto {

// `count` bytes from the operating system's generator. OpenSSL only fails
// here when it cannot seed, which leaves nothing safe to do: the process ends.
std::string random_bytes(size_t count);

// Base64url without padding: 32 bytes become 43 characters.
std::string base64url(std::string_view bytes);

// Standard base64 ("+" and "/") with "=" padding.
std::string base64(std::string_view bytes);

// `count` random bytes as base64url text.
std::string random_token(size_t count);

// A random version-4 UUID in its usual lower-case text form.
std::string random_uuid();

std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view message);

std::string hex(std::string_view bytes);

// The bytes of a hex text (either case), or nothing when it is not hex.
bool unhex(std::string_view text, std::string& bytes);

// Compares in time that depends only on the length, so a secret cannot be
// guessed byte by byte from response times.
bool equal_constant_time(std::string_view a, std::string_view b);

// True for texts of A-Z, a-z, 0-9, "-" and "_" only.
bool is_base64url(std::string_view text);

} // namespace whiskly::server::crypto
