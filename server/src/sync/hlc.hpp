#pragma once

// Hybrid logical clocks, as every synced change carries them. A value is
// "{wall}:{counter}:{node}": the wall in milliseconds as 13 decimal digits,
// a counter of 4 lower-case hex digits that orders events within one
// millisecond, and the 6-character node that made it. The widths are fixed,
// so values compare as plain text, and "newer wins" is a text comparison.
//
// The service keeps one clock per account. It observes each operation's
// value but believes a wall only up to a minute ahead of its own time, so a
// device whose clock runs fast can't push every other device's edits into
// the past; its own values carry the node "~~~~~~", above every device's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace whiskly::server::sync {

inline constexpr std::string_view node_alphabet = "abcdefghijklmnopqrstuvwxyz234567";
inline constexpr std::string_view server_node = "~~~~~~";
// Values made for data that existed before it was synced (backfills).
inline constexpr std::string_view migration_node = "------";
inline constexpr std::string_view hlc_zero = "0000000000000:0000:------";
// How far ahead of the service's clock an operation's wall is believed.
inline constexpr int64_t server_max_drift_ms = 60'000;

inline constexpr int64_t max_wall = 9'999'999'999'999;
inline constexpr int max_counter = 0xffff;

struct Hlc {
    int64_t wall = 0;
    int counter = 0;
    std::string node = std::string(migration_node);
    bool operator==(const Hlc&) const = default;
};

std::optional<Hlc> parse_hlc(std::string_view text);
std::string format_hlc(const Hlc& hlc);
inline bool is_hlc(std::string_view text) { return parse_hlc(text).has_value(); }

// The clock's next value for an event at `physical` ms.
Hlc hlc_now(const Hlc& state, int64_t physical);
// The clock after seeing `remote` at `physical` ms, believing its wall only
// up to physical + max_drift.
Hlc hlc_receive(const Hlc& state, const Hlc& remote, int64_t physical, int64_t max_drift);

// `hlc` with its wall no later than `latest`.
Hlc clamp_wall(Hlc hlc, int64_t latest);

// The number a node's characters stand for (30 bits), with the service's
// node as 0xFFFFFFFF and the migration node as 0xFFFFFFFE; and back.
uint32_t node_value(std::string_view node);
std::string node_of_value(uint32_t value);

// A device's node: the first 4 bytes of SHA-256 of its install id as a
// big-endian number, divided by 4.
std::string node_of_install_id(std::string_view install_id);

} // namespace whiskly::server::sync
