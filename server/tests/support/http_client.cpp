#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace whiskly::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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

std::optional<tcp::socket> connect(asio::io_context& io, uint16_t port, HttpReply& reply) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
        reply.failure = "connect: " + ec.message();
        return std::nullopt;
    }
    timeval timeout{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return socket;
}

void read_reply(tcp::socket& socket, bool head, HttpReply& reply) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    parser.skip(head);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) {
        reply.failure = "read: " + ec.message();
        return;
    }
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
}

} // namespace

HttpReply request(uint16_t port, std::string_view method, std::string_view target,
                  std::optional<std::string> body, const Headers& headers) {
    HttpReply reply;
    asio::io_context io;
    auto socket = connect(io, port, reply);
    if (!socket)
        return reply;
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
    boost::system::error_code ec;
    http::write(*socket, message, ec);
    if (ec) {
        reply.failure = "write: " + ec.message();
        return reply;
    }
    read_reply(*socket, method == "HEAD", reply);
    return reply;
}

HttpReply exchange(uint16_t port, std::string_view raw, bool head) {
    HttpReply reply;
    asio::io_context io;
    auto socket = connect(io, port, reply);
    if (!socket)
        return reply;
    boost::system::error_code ec;
    asio::write(*socket, asio::buffer(raw.data(), raw.size()), ec);
    if (ec) {
        reply.failure = "write: " + ec.message();
        return reply;
    }
    read_reply(*socket, head, reply);
    return reply;
}

} // namespace whiskly::server::testing
