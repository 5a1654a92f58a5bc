#include "lib/port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::expected<uint16_t, std::string> choose_port(std::span<const uint16_t> preferred) {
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

} // namespace whiskly
