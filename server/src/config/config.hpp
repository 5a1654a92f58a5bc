#pragma once

// The service's settings file: a JSON object read at start-up.
//
//   {
//     "signingSecret": "<43 characters of base64url>",
//     "signingLabel": "<8 characters: lower-case letters and one hyphen>",
//     "publicUrl": "https://sync.example.org",      (optional)
//     "countryHeader": "x-client-country",          (optional)
//     "addressHeader": "x-client-address",          (optional)
//     "rateLimits": false,                          (optional, default true)
//     "otaSigningKeyFile": "server.ota-signing-key.pem"   (optional)
//   }
//
// The secret and label are shared with the builds of the app, which sign the
// guest sign-in with them. They are generated for local runs and never
// committed. `publicUrl` is the origin the browser edition is served from
// when the service runs behind a proxy; `countryHeader` names a header that
// such a proxy sets to the client's two-letter country, and `addressHeader`
// one it sets to the client's IP address (which the rate limits count by;
// without it they count by the connection's peer, which is then the proxy).
// `otaSigningKeyFile` names the PEM file of the RSA key that signs web-bundle
// manifests (a relative name is taken from the settings file's folder);
// without it the service offers no web-bundle updates.

#include "support/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::config {

struct Config {
    std::string signing_secret;
    std::string signing_label;
    std::optional<std::string> public_url;
    std::optional<std::string> country_header;
    std::optional<std::string> address_header;
    // Off only where every client is trusted, such as a load test on
    // loopback: one address then does the work of many users.
    bool rate_limits = true;
    // As written in the file; see ota_key_file().
    std::optional<std::string> ota_signing_key_file;
};

bool valid_signing_secret(std::string_view secret);
bool valid_signing_label(std::string_view label);

Result<Config> parse(std::string_view text);
Result<Config> load(const std::filesystem::path& file);

// A fresh random secret and label.
Config generate();

std::string to_json(const Config& config);

// Writes `config` to a new file readable only by its owner. An existing file
// is never replaced: the builds that share its secret would stop matching.
Result<void> write_new(const std::filesystem::path& file, const Config& config);

// Where the update signing key of the settings in `settings_file` is: its
// otaSigningKeyFile, a relative one taken from that file's folder.
std::optional<std::filesystem::path> ota_key_file(const Config& config,
                                                  const std::filesystem::path& settings_file);

// Writes new settings to `file` together with a new update signing key
// beside it (named after the settings file: server.json gets
// server.ota-signing-key.pem), both readable only by their owner. Neither an
// existing settings file nor an existing key file is ever replaced.
Result<Config> create(const std::filesystem::path& file);

// Gives the settings in `file`, which name no update signing key, a new one
// beside them (as create() names it), and rewrites the file with it
// atomically, keeping every other setting. Answers the key file.
Result<std::filesystem::path> add_ota_key(const std::filesystem::path& file);

// Loads `file`, first writing generated settings (with their update signing
// key) when there are none.
Result<Config> load_or_create(const std::filesystem::path& file);

} // namespace whiskly::server::config
