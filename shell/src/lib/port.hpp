#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace whiskly {

// The app server's preferred ports, tried in this order before any free one.
inline constexpr uint16_t preferred_ports[] = {47630, 47631, 47632};

// Whether a TCP port can be bound on this machine right now.
bool port_is_free(uint16_t port);

// The first free port of `preferred`, else any port the system offers. The
// error is the message start-up stops with.
std::expected<uint16_t, std::string> choose_port(std::span<const uint16_t> preferred = preferred_ports);

} // namespace whiskly
