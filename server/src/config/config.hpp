#pragma once

// The service's settings file: a JSON object read at start-up.
//
//   {
//     "signingSecret": "<43 characters of base64url>",
//     "signingLabel": "<8 characters: lower-case letters and one hyphen>",
//     "publicUrl": "https://sync.example.org",      (optional)
//     "countryHeader": "x-client-country",          (optional)
//     "addressHeader": "x-client-address",          (optional)
//     "rateLimits": false                           (optional, default true)
//   }
//
// The secret and label are shared with the builds of the app, which sign the
// guest sign-in with them. They are generated for local runs and never
// committed. `publicUrl` is the origin the browser edition is served from
// when the service runs behind a proxy; `countryHeader` names a header that
// such a proxy sets to the client's two-letter country, and `addressHeader`
// one it sets to the client's IP address (which the rate limits count by;
// without it they count by the connection's peer, which is then the proxy).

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

// Loads `file`, first writing a generated one when there is none.
Result<Config> load_or_create(const std::filesystem::path& file);

} // namespace whiskly::server::config
