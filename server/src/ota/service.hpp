#pragma once

// The update service under "/ota": what the desktop shells ask at each page
// start, and the files they then fetch.
//
//   GET /ota/godot-manifest   headers x-ota-app-slug, x-ota-platform,
//                             x-ota-runtime-version, x-ota-channel,
//                             x-ota-installation-id (all required) and
//                             x-ota-current-id (when the shell runs an update)
//   GET /ota/assets/{hash}    the bytes of one content, or 404
//
// A manifest answer is always 200; "x-ota-status" says what it means:
// "no-update" (nothing newer than what the shell runs), "rollback" (go back
// to the bundle it was built with) or "update", with the manifest as the body
// and "x-ota-signature: sig=\"…\"" holding the RSASSA-PKCS1-v1_5 SHA-256
// signature of exactly those bytes in base64. Nothing under "/ota" is ever
// answered with the browser edition's pages.
//
// Like the API, it knows nothing of sockets: the network layer hands it a
// request and writes back its reply.

#include "ota/signing_key.hpp"
#include "storage/storage.hpp"
#include "support/log.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace whiskly::server::ota {

struct Request {
    std::string_view method;
    std::string_view path; // without the query
    // The value of a request header by its lower-case name; empty when absent.
    std::function<std::string_view(std::string_view name)> header;
    // The service's own origin ("http://127.0.0.1:47700"), for asset
    // addresses when the request names no usable host.
    std::string_view own_origin;
};

struct Reply {
    unsigned status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Options {
    // Without a key no manifest can be signed, and manifest requests are
    // answered 404 as if there were no update service here.
    std::optional<SigningKey> key;
    // The origin clients reach the service at behind a proxy
    // ("https://sync.example.org"); asset addresses start with it. Without
    // it they start with "http://" and the request's Host.
    std::optional<std::string> public_url;
    log::Sink log;
};

class Service {
public:
    Service(storage::Storage& storage, Options options);

    // Answers one request under "/ota". Never throws: a storage failure
    // becomes a 500 INTERNAL reply and a log line.
    Reply handle(const Request& request) noexcept;

private:
    Reply dispatch(const Request& request);
    Reply manifest(const Request& request);
    Reply asset(std::string_view hash);
    std::string asset_base(const Request& request) const;
    Reply failed(std::string_view what, const std::string& message);

    storage::Storage& storage_;
    Options options_;
};

} // namespace whiskly::server::ota
