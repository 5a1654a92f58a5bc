// Bytes from a client, read as the server reads a connection: Beast's parser
// with the server's limits, over one buffer kept from request to request,
// the input arriving in pieces of a size its first byte picks; then what the
// answer takes from each request (method, path, CORS origin) and, for the
// browser edition, the file the path resolves to.
//
// Invariants: reading never throws or crashes, also on a request refused
// part-way; a body read whole is within the cap; the path is the target up
// to its query or fragment; only the service's own origins and
// "http://localhost[:port]" earn a CORS origin, and that is the request's
// own Origin; and a path never resolves to a file outside the web root.

#include "net/cors.hpp"
#include "net/request_head.hpp"
#include "net/static_files.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace whiskly::server;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

void require(bool condition, const char* what, std::string_view detail = {}) {
    if (condition)
        return;
    std::fprintf(stderr, "http_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// A connection's bytes from memory, `piece` bytes a read at most, then the
// end of the stream.
class Input {
public:
    Input(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}

    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (bytes_.empty()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        const size_t n = boost::asio::buffer_copy(
            buffers, boost::asio::buffer(bytes_.data(), std::min(piece_, bytes_.size())));
        bytes_.remove_prefix(n);
        return n;
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    std::string_view bytes_;
    size_t piece_;
};

// The service's own origin and a configured public one.
const std::vector<std::string> own_origins{"http://127.0.0.1:47700", "https://sync.example.org"};

bool localhost_form(std::string_view origin) {
    static const std::regex form("http://localhost(:([1-9][0-9]{0,4}))?");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(origin.begin(), origin.end(), match, form))
        return false;
    return !match[2].matched || std::stoul(match[2].str()) <= 65535;
}

// A web root with an index, a file and a folder, beside a file that must
// stay out of reach.
struct WebRoot {
    fs::path base, root;
    WebRoot() {
        std::string pattern = (fs::temp_directory_path() / "whiskly-http-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
        base = pattern;
        root = base / "web";
        fs::create_directories(root / "assets");
        std::ofstream(root / "index.html") << "<!doctype html>";
        std::ofstream(root / "assets" / "app.js") << "app";
        std::ofstream(root / ".hidden") << "hidden";
        std::ofstream(base / "secret") << "secret";
        root = fs::canonical(root);
    }
    ~WebRoot() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

void check_head(const net::HttpRequest& request) {
    static const WebRoot web;
    const auto head = net::head_of(request, own_origins);
    const std::string_view target = request.target();
    require(head.method == request.method_string(), "the method changed", head.method);
    require(target.starts_with(head.path), "the path is not the target's start", target);
    require(head.path.find_first_of("?#") == std::string::npos, "the path keeps a query", target);
    require(head.path.size() == target.size() || target[head.path.size()] == '?' ||
                target[head.path.size()] == '#',
            "the path stops short of the query", target);

    const std::string_view origin = request[http::field::origin];
    const bool may_read =
        !origin.empty() &&
        (localhost_form(origin) || std::find(own_origins.begin(), own_origins.end(), origin) != own_origins.end());
    require(may_read == !head.cors_origin.empty(), "the CORS origin is wrong", origin);
    require(head.cors_origin.empty() || head.cors_origin == origin, "the CORS origin is not the request's", origin);

    if (const auto decoded = net::decode_path(head.path)) {
        require(decoded->find('\0') == std::string::npos, "a decoded path holds a NUL", head.path);
        if (const auto file = net::resolve_static(web.root, *decoded)) {
            const auto real = fs::weakly_canonical(*file);
            const auto [end, _] = std::mismatch(web.root.begin(), web.root.end(), real.begin(), real.end());
            require(end == web.root.end(), "a path resolves outside the web root", head.path);
            require(real.filename() != ".hidden", "a hidden file is served", head.path);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // A small cap, so that short inputs reach it; the server's is an option too.
    constexpr size_t max_body_bytes = 512;
    Input input(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 1 + data[0]);
    boost::beast::flat_buffer buffer;
    // One connection: requests follow each other until one fails or closes it.
    for (;;) {
        net::RequestParser parser;
        net::set_limits(parser, max_body_bytes);
        boost::system::error_code ec;
        http::read(input, buffer, parser, ec);
        if (ec) {
            // The server notes what it can of a refused request for its
            // answer; here also of one cut short, which it merely closes.
            if (net::fields_read(parser, ec))
                check_head(parser.get());
            return 0;
        }
        const auto& request = parser.get();
        require(request.body().size() <= max_body_bytes, "a body over the cap was read");
        check_head(request);
        if (!request.keep_alive())
            return 0;
    }
}
