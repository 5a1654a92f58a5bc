#pragma once

// The compact forms in which days travel between the service and devices.
// Days are counted from 2020-01-01 by calendar arithmetic in UTC, so both
// sides agree on an index whatever their time zones. Every binary form is
// written as base64url without padding:
//   - a habit's ticks over 416 days as a 52-byte bitset, bit i (byte i / 8,
//     bit i % 8 from the least significant) standing for the day from + i;
//   - when each tick was last changed, and by whom, as 14-byte stamps: day
//     (u16), wall high 16 bits (u16), wall low 32 bits (u32), counter (u16),
//     node value (u32), all big-endian, sorted by day then clock;
//   - the last three months of focus and app-lock figures as arrays of 92
//     fixed-width values.

#include "sync/hlc.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::sync {

// The protocol the devices speak; a join that asks for another gets no state.
inline constexpr int protocol = 3;

inline constexpr int bitset_days = 416;
inline constexpr int bitset_bytes = 52;
// A window starts this many days before today, leaving room ahead.
inline constexpr int window_back = 407;
// Ticks are taken for days from today - 415 to today + 1.
inline constexpr int tick_back = 415;
inline constexpr int tick_ahead = 1;
inline constexpr int rolling_back = 90;
inline constexpr int rolling_len = 92;
inline constexpr int focus_seen_slots = 32;
inline constexpr int seen_hash_bytes = 6;
inline constexpr int stamp_bytes = 14;

// Days since 2020-01-01 of a "YYYY-MM-DD" key; nothing for any other text
// (or a date that doesn't exist).
std::optional<int> day_index(std::string_view key);
std::string day_key(int index);
// The day index of an instant in UTC.
int day_of_ms(int64_t ms);

// A request's day (which days a batch may name, from today - 415 to
// today + 1, and where the wallet's backfill starts) and the time against
// which operation clocks are clamped.
struct Today {
    int day = 0;
    int64_t now = 0;
};
// Noon (UTC) of a day, as milliseconds.
int64_t noon_ms(int index);
// "YYYY-MM" of a day.
std::string month_of(int index);

// Base64url without padding, strictly: nothing for other characters, a
// length no encoding has, or leftover bits that aren't zero.
std::optional<std::string> decode_base64url(std::string_view text);
std::string encode_base64url(std::string_view bytes);

using Bitset = std::array<uint8_t, bitset_bytes>;
std::optional<Bitset> decode_bitset(std::string_view text);
std::string encode_bitset(const Bitset& bits);
bool bit_at(const Bitset& bits, int offset);
void set_bit(Bitset& bits, int offset, bool on = true);
// The day indexes set in `bits` seen from the window starting at `from`.
std::vector<int> days_of(const Bitset& bits, int from);
// The same days in a window starting at `to`; days outside it are gone.
Bitset move_window(const Bitset& bits, int from, int to);

struct Stamp {
    int day = 0;
    Hlc hlc;
    bool operator==(const Stamp&) const = default;
};
std::string encode_stamps(std::vector<Stamp> stamps);
std::optional<std::vector<Stamp>> decode_stamps(std::string_view text);

// The values are clamped to the arrays' widths (focusN one byte, the
// others two).
struct RollingDays {
    int from = 0;
    std::array<int64_t, rolling_len> focus_min{};
    std::array<int64_t, rolling_len> focus_n{};
    std::array<int64_t, rolling_len> detox_min{};
    std::array<int64_t, rolling_len> detox_tries{};
};
struct RollingWire {
    std::string from;
    std::string focus_min, focus_n, detox_min, detox_tries;
};
RollingWire encode_rolling(const RollingDays& days);
std::optional<RollingDays> decode_rolling(const RollingWire& wire);

// A ring of truncated SHA-256 hashes of ids (the newest `slots`, unused
// slots zero), by which a device sees which of its records the service has.
std::string seen_ring(std::span<const std::string> ids, int slots);

// What names an over-limit conflict: "c_" and the first 12 characters of
// the base-32 form of SHA-256 over the sorted active ids joined by newlines.
std::string conflict_id(std::vector<std::string> active_ids);

} // namespace whiskly::server::sync
