#pragma once

// The release host: where desktop shells find new builds of themselves.
//
//   GET /whiskly/desktop/latest.json   the release description:
//       {"version", "notes", "date",
//        "packages": {"linux-x86_64": {"url", "minisig"}}}
//   GET /whiskly/desktop/{file}         a package named by the description
//
// Releases live in a folder of the service's data: the packages and the
// stored description, which names its package by file, so that the address
// a shell is given follows the service's public address. The service never
// holds the release key: packages arrive signed (scripts/package-release),
// and publishing only checks that the signature's trusted comment names the
// version it is published as. Nothing under "/whiskly/" falls back to the
// browser edition's pages.

#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::server::releases {

inline constexpr std::string_view prefix = "/whiskly/desktop/";
inline constexpr std::string_view description_name = "latest.json";
inline constexpr std::string_view platform_name = "linux-x86_64";
// Shells hold a package in memory whole; they take none larger.
inline constexpr uint64_t package_limit = uint64_t(256) << 20;

struct Request {
    std::string_view method;
    std::string_view path; // without the query
    std::string_view host; // the Host header, empty when absent
    std::string_view own_origin;
};

struct Reply {
    unsigned status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A package, sent from the file rather than from `body`.
    std::optional<std::filesystem::path> file;
};

struct Options {
    // The folder of the releases; none: every request is answered 404.
    std::optional<std::filesystem::path> directory;
    // The origin shells reach the service at behind a proxy; without it,
    // package addresses start with "http://" and the request's Host.
    std::optional<std::string> public_url;
};

class Host {
public:
    explicit Host(Options options) : options_(std::move(options)) {}
    // Answers one request under "/whiskly/". Never throws.
    Reply handle(const Request& request) const noexcept;

private:
    Reply description(const Request& request) const;
    Reply package(std::string_view name) const;
    Options options_;
};

// The build number in a version's build metadata ("1.0.3+5": 5), as the
// shells read it; none when there is no such number.
std::optional<uint64_t> build_number_of(std::string_view version);

// The trusted comment of a .minisig text.
Result<std::string> trusted_comment(std::string_view minisig);

struct Published {
    std::string version;
    std::string file;
    uint64_t size = 0;
};

// Stores `package` as the release `version` of this platform and rewrites
// the description to offer it. Refused, with the reason: a version without
// a build number, a signature that is no minisign text or whose trusted
// comment names another version, a package that is missing or too large.
Result<Published> publish_release(const std::filesystem::path& directory,
                                  const std::filesystem::path& package, std::string_view version,
                                  std::string_view minisig, std::string_view notes,
                                  std::string_view date);

} // namespace whiskly::server::releases
