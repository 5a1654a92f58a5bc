#pragma once

// The local HTTP server every window loads its pages from. It answers from the
// running over-the-air bundle when there is one and from the embedded bundle
// otherwise, on loopback only.

#include "ota/ota.hpp"
#include "platform/window.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace whiskly::platform { class App; class EmbeddedBundle; }

namespace whiskly::app_server {

// What any one client may cost the server. The windows keep a few
// connections each; without these bounds, a local program that opens
// connections and sends nothing would hold descriptors until the shell has
// none left and its own windows can no longer load.
struct Limits {
    // The first request must have arrived whole this long after the
    // connection was accepted.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
    // Each later one, this long after the answer before it.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // A response that the client has not taken whole by then is abandoned.
    std::chrono::milliseconds response_timeout{std::chrono::seconds(60)};
    // Open connections at most. When a new one would exceed it, the one that
    // has been idle longest is closed; a connection whose answer is on its way
    // never is.
    size_t max_connections = 256;

    // The defaults, with the cap a quarter of this process's descriptor limit
    // (at least 16, at most 512), so the rest of the shell keeps its share.
    static Limits for_this_process();
};

// Binds "localhost:" + port, captures the running-update slot and blob
// directory of the registered `Ota`, and spawns the thread that answers every
// request. The server accepts connections when this returns. Requests whose
// Host names anything but this server ("localhost:PORT", "127.0.0.1:PORT" or
// "[::1]:PORT") get 421 and nothing else.
platform::Status start(platform::App& app, uint16_t port, const Limits& limits = Limits::for_this_process());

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
