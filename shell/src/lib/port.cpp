#include "lib/port.hpp"

#include "support/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace whiskly {

namespace {

// Binds a TCP socket on the loopback interface (IPv4, and IPv6 where the
// machine has it) and reports the port it got. Port 0 asks for any free one.
// The app server listens on "localhost", so a port is free when both loopback
// addresses can take it.
std::expected<uint16_t, int> bind_probe(int family, uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno);
    // The listener sets address reuse, so the probe does too: without it the
    // connections a quitting run leaves in TIME_WAIT would make its own port
    // look taken, and a quick relaunch would move to another origin.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        int only_v6 = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    ::close(fd);
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

bool ipv6_missing(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

} // namespace

bool port_is_free(uint16_t port) {
    if (!bind_probe(AF_INET, port))
        return false;
    auto v6 = bind_probe(AF_INET6, port);
    return v6 || ipv6_missing(v6.error());
}

std::expected<uint16_t, std::string> choose_port(std::span<const uint16_t> preferred,
                                                 std::optional<uint16_t> remembered) {
    if (remembered && port_is_free(*remembered))
        return *remembered;
    for (uint16_t port : preferred)
        if (port_is_free(port))
            return port;
    // Any port the system hands out for IPv4 loopback; checked once more so
    // that the IPv6 side is free too.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto any = bind_probe(AF_INET, 0);
        if (!any)
            break;
        if (port_is_free(*any))
            return *any;
    }
    return std::unexpected("no unused port for the app server");
}

std::optional<uint16_t> remembered_port(const std::filesystem::path& config_dir) {
    // A few bytes when we wrote it; anything much larger was not.
    constexpr std::streamsize max_size = 4096;
    std::ifstream file(config_dir / port_file_name, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(max_size + 1, '\0');
    file.read(text.data(), max_size + 1);
    if (file.gcount() > max_size)
        return std::nullopt;
    text.resize(static_cast<size_t>(file.gcount()));

    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object())
        return std::nullopt;
    const auto found = document.find("port");
    if (found == document.end() || !found->is_number_integer())
        return std::nullopt;
    const auto port = found->get<int64_t>();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::expected<void, std::string> remember_port(const std::filesystem::path& config_dir, uint16_t port) {
    std::error_code ec;
    if (!std::filesystem::is_directory(config_dir, ec)) {
        std::filesystem::create_directories(config_dir, ec);
        if (ec)
            return std::unexpected("cannot create " + config_dir.string() + ": " + ec.message());
        // The folder also holds the user's secure items when no keyring answers.
        ::chmod(config_dir.c_str(), 0700);
    }
    return support::write_file_atomically(config_dir / port_file_name,
                                          nlohmann::json{{"port", port}}.dump() + "\n", 0600);
}

} // namespace whiskly
