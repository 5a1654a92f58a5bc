#include "support/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <functional>

namespace whiskly::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string HttpReply::header(std::string_view name) const {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? std::string() : found->second;
}

nlohmann::json HttpReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string HttpReply::error() const {
    const auto value = json();
    if (value.is_object() && value.contains("error") && value["error"].is_string())
        return value["error"].get<std::string>();
    return {};
}

namespace {

// Connects, lets `send` write the request, and reads one response, all
// within `deadline` together: the stream's one expiry bounds every step,
// so no read can wait past it however the server behaves.
HttpReply exchange_with(uint16_t port, bool head, std::chrono::milliseconds deadline,
                        const std::function<void(beast::tcp_stream&, std::function<void(error_code)>)>& send) {
    HttpReply reply;
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    parser.skip(head);
    const auto failed = [&](const char* step, error_code ec) {
        reply.failure = std::string(step) + ": " +
                        (ec == beast::error::timeout
                             ? "timed out after " + std::to_string(deadline.count()) + " ms"
                             : ec.message());
    };
    stream.expires_after(deadline);
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](error_code ec) {
        if (ec)
            return failed("connect", ec);
        send(stream, [&](error_code ec) {
            if (ec)
                return failed("write", ec);
            http::async_read(stream, buffer, parser, [&](error_code ec, size_t) {
                if (ec)
                    return failed("read", ec);
                const auto& response = parser.get();
                reply.status = response.result_int();
                for (const auto& field : response) {
                    std::string name(field.name_string());
                    for (char& c : name)
                        if (c >= 'A' && c <= 'Z')
                            c = static_cast<char>(c - 'A' + 'a');
                    reply.headers[name] = std::string(field.value());
                }
                reply.body = response.body();
            });
        });
    });
    io.run();
    return reply;
}

} // namespace

HttpReply request(uint16_t port, std::string_view method, std::string_view target,
                  std::optional<std::string> body, const Headers& headers,
                  std::chrono::milliseconds deadline) {
    http::request<http::string_body> message;
    message.method_string(method);
    message.target(target);
    message.version(11);
    message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    message.keep_alive(false);
    for (const auto& [name, value] : headers)
        message.set(name, value);
    if (body) {
        message.set(http::field::content_type, "application/json");
        message.body() = *body;
        message.prepare_payload();
    }
    return exchange_with(port, method == "HEAD", deadline,
                         [&](beast::tcp_stream& stream, std::function<void(error_code)> done) {
                             http::async_write(stream, message,
                                               [done](error_code ec, size_t) { done(ec); });
                         });
}

HttpReply exchange(uint16_t port, std::string_view raw, bool head, std::chrono::milliseconds deadline) {
    return exchange_with(port, head, deadline,
                         [&](beast::tcp_stream& stream, std::function<void(error_code)> done) {
                             asio::async_write(stream, asio::buffer(raw.data(), raw.size()),
                                               [done](error_code ec, size_t) { done(ec); });
                         });
}

} // namespace whiskly::server::testing
