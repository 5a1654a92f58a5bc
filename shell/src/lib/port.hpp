#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace whiskly {

// The app server's preferred ports, tried in this order before any free one.
inline constexpr uint16_t preferred_ports[] = {47630, 47631, 47632};

// The file in the configuration directory that records the port of the last
// run. A page's local storage belongs to its origin, so the port that run used
// is the one to come back to.
inline constexpr std::string_view port_file_name = "app-server-port.json";

// Whether a TCP port can be bound on this machine right now, judged the way
// the app server's listener binds it: with address reuse, so connections of
// an earlier run that linger in TIME_WAIT leave the port free, while a live
// listener takes it.
bool port_is_free(uint16_t port);

// The port of the last run: `remembered` while it is free, then the first free
// port of `preferred`, else any port the system offers. The error is the
// message start-up stops with.
std::expected<uint16_t, std::string> choose_port(std::span<const uint16_t> preferred = preferred_ports,
                                                 std::optional<uint16_t> remembered = std::nullopt);

// The port recorded in `config_dir`; nothing when the file is missing or
// does not hold a usable port.
std::optional<uint16_t> remembered_port(const std::filesystem::path& config_dir);

// Records `port` in `config_dir` (created when missing), replacing the file
// whole so that a crash never leaves half of it.
std::expected<void, std::string> remember_port(const std::filesystem::path& config_dir, uint16_t port);

} // namespace whiskly
