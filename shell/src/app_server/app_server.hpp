#pragma once

// The local HTTP server every window loads its pages from. It answers from the
// running over-the-air bundle when there is one and from the embedded bundle
// otherwise, on loopback only.

#include "ota/ota.hpp"
#include "platform/window.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace whiskly::platform { class App; class EmbeddedBundle; }

namespace whiskly::app_server {

// Binds "localhost:" + port, captures the running-update slot and blob
// directory of the registered `Ota`, and spawns the thread that answers every
// request. The server accepts connections when this returns.
platform::Status start(platform::App& app, uint16_t port);

// The file of `update` that answers a (percent-decoded) request path: the
// path without leading and trailing slashes, then with ".html", then with
// "/index.html", then "index.html".
std::optional<std::pair<std::string, ota::FileRef>> resolve(const ota::Update& update,
                                                            std::string_view path);

// The request path of a request target: cut at the first "?" or "#", then
// percent-decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string request_path(std::string_view target);

// One answer of the server, before it is written to the network.
struct Response {
    // Where the bytes came from. Embedded bytes live as long as the bundle,
    // which lets the server send large ones without copying them.
    enum class Source { None, Blob, Embedded };

    unsigned status = 404;
    std::string media_type;                    // "text/plain" for the 404
    std::shared_ptr<const std::string> body;
    Source source = Source::None;
};

// Produces the answer for a request path from the running slot, the blob
// directory and the embedded bundle. This is what the server thread runs for
// every request; tests call it directly.
Response respond(const ota::RunningSlot& running, const std::filesystem::path& blob_directory,
                 const platform::EmbeddedBundle& bundle, std::string_view path);

} // namespace whiskly::app_server
