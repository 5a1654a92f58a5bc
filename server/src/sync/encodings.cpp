/*
 * Converts days, tick bitsets, clock stamps and rolling figures to the text forms exchanged with
 * devices, and back. The binary forms are first laid out as bytes, with numbers big-endian, and
 * then go through encode_base64url. Decoding runs the other way and checks the byte count before
 * reading, so the fixed-offset readers get16 and get32 stay in range. Decoders return nothing for
 * malformed text rather than a partial value. No function keeps state between calls.
 */
#include "sync/encodings.hpp"

#include "support/crypto.hpp"

#include <algorithm>
#include <chrono>

namespace whiskly::server::sync {

namespace {

constexpr int64_t day_ms = 86'400'000;
constexpr std::string_view b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 2020-01-01 as days since the Unix epoch.
constexpr int epoch_days = 18262;

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}
// Reads two bytes; the caller must know that at + 1 is inside `in`. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the high bits.
uint32_t get16(std::string_view in, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(in[at])) << 8) |
           static_cast<unsigned char>(in[at + 1]);
}
uint32_t get32(std::string_view in, size_t at) { return (get16(in, at) << 16) | get16(in, at + 2); }

// Values out of range are clamped, not refused: 300 at width 1 is written as 255, and a negative
// number as 0.
std::string encode_width(const std::array<int64_t, rolling_len>& values, int width) {
    std::string bytes;
    const int64_t max = width == 1 ? 0xff : 0xffff;
    for (int64_t value : values) {
        const auto v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, max));
        if (width == 1)
            bytes += static_cast<char>(v);
        else
            put16(bytes, v);
    }
    return encode_base64url(bytes);
}

// `values` is written only once the length is right: 92 bytes at width 1, 184 at width 2.
bool decode_width(std::string_view text, int width, std::array<int64_t, rolling_len>& values) {
    const auto bytes = decode_base64url(text);
    if (!bytes || bytes->size() != static_cast<size_t>(rolling_len * width))
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = width == 1 ? static_cast<unsigned char>((*bytes)[i]) : get16(*bytes, i * 2);
    return true;
}

} // namespace

std::optional<int> day_index(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::pair<size_t, size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int p = 0; p < 3; ++p)
        for (size_t i = spans[p].first; i < spans[p].first + spans[p].second; ++i) {
            if (key[i] < '0' || key[i] > '9')
                return std::nullopt;
            parts[p] = parts[p] * 10 + (key[i] - '0');
        }
    // 2023-02-29 passes the digit checks but isn't ok(). For 2020-01-02 the day count is 18263, so
    // the index is 1; dates before 2020 give negative indexes.
    const std::chrono::year_month_day date{std::chrono::year(parts[0]),
                                           std::chrono::month(static_cast<unsigned>(parts[1])),
                                           std::chrono::day(static_cast<unsigned>(parts[2]))};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count() - epoch_days;
}

std::string day_key(int index) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(index + epoch_days))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

int day_of_ms(int64_t ms) {
    // Rounds down for negative times too: -1 ms gives (-1 - 86,400,000 + 1) / 86,400,000 = -1, the
    // day before 1970, where plain division would give 0.
    const int64_t days = ms >= 0 ? ms / day_ms : (ms - day_ms + 1) / day_ms;
    return static_cast<int>(days - epoch_days);
}

// Index 0 is 18262 days of 86,400,000 ms plus half a day, or 1,577,880,000,000.
int64_t noon_ms(int index) { return (static_cast<int64_t>(index) + epoch_days) * day_ms + day_ms / 2; }

std::string month_of(int index) { return day_key(index).substr(0, 7); }

// Three bytes become 4 characters; a last 1 or 2 bytes become 2 or 3 characters, with the missing
// bits zero. A 52-byte bitset thus takes 17 * 4 + 2 = 70 characters.
std::string encode_base64url(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (left > 1 ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0) |
                           (left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        text += b64[(n >> 18) & 63];
        text += b64[(n >> 12) & 63];
        if (left > 1)
            text += b64[(n >> 6) & 63];
        if (left > 2)
            text += b64[n & 63];
    }
    return text;
}

std::optional<std::string> decode_base64url(std::string_view text) {
    // One character beyond a multiple of four holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto value = b64.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        // At most 6 bits wait between characters, so 24 bits are ample. "AA" gives one zero byte
        // and leaves four zero bits; "AB" would give the same byte but leaves 0001 and is refused
        // below.
        buffer = ((buffer << 6) | static_cast<uint32_t>(value)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero, or the text would have two readings.
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::optional<Bitset> decode_bitset(std::string_view text) {
    const auto bytes = decode_base64url(text);
    if (!bytes || bytes->size() != bitset_bytes)
        return std::nullopt;
    Bitset bits{};
    std::copy(bytes->begin(), bytes->end(), bits.begin());
    return bits;
}

std::string encode_bitset(const Bitset& bits) {
    return encode_base64url(std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size()));
}

// Offset 10 is bit 2 of byte 1. A day outside the window counts as unset.
bool bit_at(const Bitset& bits, int offset) {
    if (offset < 0 || offset >= bitset_days)
        return false;
    return (bits[static_cast<size_t>(offset >> 3)] >> (offset & 7)) & 1;
}

// Offsets outside the window are ignored, which move_window relies on to drop days that no longer
// fit.
void set_bit(Bitset& bits, int offset, bool on) {
    if (offset < 0 || offset >= bitset_days)
        return;
    auto& byte = bits[static_cast<size_t>(offset >> 3)];
    const auto mask = static_cast<uint8_t>(1u << (offset & 7));
    byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// The days come in ascending order, so the first and last entries are the ends of the range;
// need_progress in rules.cpp counts on that.
std::vector<int> days_of(const Bitset& bits, int from) {
    std::vector<int> days;
    for (int i = 0; i < bitset_days; ++i)
        if (bit_at(bits, i))
            days.push_back(from + i);
    return days;
}

Bitset move_window(const Bitset& bits, int from, int to) {
    const int shift = to - from;
    Bitset moved{};
    // Windows that differ by whole bytes can be copied bytewise: from 100 to 108 gives byte_shift
    // 1, so new byte 0 is old byte 1. Where the source lies outside the old window, zeros remain.
    if (shift % 8 == 0) {
        const int byte_shift = shift / 8;
        for (int i = 0; i < bitset_bytes; ++i)
            if (const int source = i + byte_shift; source >= 0 && source < bitset_bytes)
                moved[static_cast<size_t>(i)] = bits[static_cast<size_t>(source)];
        return moved;
    }
    // Otherwise each bit moves alone: the day at offset i sits at i - shift in the new window.
    for (int i = 0; i < bitset_days; ++i)
        if (bit_at(bits, i))
            set_bit(moved, i - shift);
    return moved;
}

std::string encode_stamps(std::vector<Stamp> stamps) {
    // Sorting makes the text independent of the order in which the stamps were given.
    std::sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) {
        if (a.day != b.day)
            return a.day < b.day;
        return format_hlc(a.hlc) < format_hlc(b.hlc);
    });
    std::string bytes;
    bytes.reserve(stamps.size() * stamp_bytes);
    for (const auto& s : stamps) {
        // The day gets 16 bits, so only indexes from 0 to 65,535 come back as they were. The wall
        // has 48 bits, enough because max_wall is below 2^44.
        put16(bytes, static_cast<uint32_t>(s.day) & 0xffff);
        put16(bytes, static_cast<uint32_t>(s.hlc.wall >> 32) & 0xffff);
        put32(bytes, static_cast<uint32_t>(s.hlc.wall & 0xffffffff));
        put16(bytes, static_cast<uint32_t>(s.hlc.counter));
        put32(bytes, node_value(s.hlc.node));
    }
    return encode_base64url(bytes);
}

std::optional<std::vector<Stamp>> decode_stamps(std::string_view text) {
    const auto bytes = decode_base64url(text);
    // Empty text passes and gives an empty list.
    if (!bytes || bytes->size() % stamp_bytes != 0)
        return std::nullopt;
    std::vector<Stamp> stamps;
    for (size_t at = 0; at < bytes->size(); at += stamp_bytes) {
        // Node values take 30 bits, apart from the two reserved ones at the top; a number between
        // those ranges names no node.
        const uint32_t node = get32(*bytes, at + 10);
        if (node > 0x3fffffff && node < 0xfffffffe)
            return std::nullopt;
        Stamp s;
        s.day = static_cast<int>(get16(*bytes, at));
        s.hlc.wall = (static_cast<int64_t>(get16(*bytes, at + 2)) << 32) | get32(*bytes, at + 4);
        s.hlc.counter = static_cast<int>(get16(*bytes, at + 8));
        s.hlc.node = node_of_value(node);
        stamps.push_back(std::move(s));
    }
    return stamps;
}

RollingWire encode_rolling(const RollingDays& days) {
    return {day_key(days.from), encode_width(days.focus_min, 2), encode_width(days.focus_n, 1),
            encode_width(days.detox_min, 2), encode_width(days.detox_tries, 2)};
}

std::optional<RollingDays> decode_rolling(const RollingWire& wire) {
    RollingDays days;
    const auto from = day_index(wire.from);
    // One malformed array refuses the whole record, and the half-filled `days` is dropped.
    if (!from || !decode_width(wire.focus_min, 2, days.focus_min) ||
        !decode_width(wire.focus_n, 1, days.focus_n) || !decode_width(wire.detox_min, 2, days.detox_min) ||
        !decode_width(wire.detox_tries, 2, days.detox_tries))
        return std::nullopt;
    days.from = *from;
    return days;
}

std::string seen_ring(std::span<const std::string> ids, int slots) {
    std::string bytes(static_cast<size_t>(slots * seen_hash_bytes), '\0');
    // Expects the oldest id first. With 40 ids and 32 slots, first is 8 and ids[8] lands in slot
    // 0; with fewer ids than slots, the slots at the end stay zero.
    const size_t first = ids.size() > static_cast<size_t>(slots) ? ids.size() - static_cast<size_t>(slots) : 0;
    for (size_t i = first, slot = 0; i < ids.size(); ++i, ++slot)
        bytes.replace(slot * seen_hash_bytes, seen_hash_bytes, crypto::sha256(ids[i]).substr(0, seen_hash_bytes));
    return encode_base64url(bytes);
}

std::string conflict_id(std::vector<std::string> active_ids) {
    // Sorting makes the id independent of the order given, and the newline keeps the pair "ab",
    // "c" apart from "a", "bc".
    std::sort(active_ids.begin(), active_ids.end());
    std::string joined;
    for (size_t i = 0; i < active_ids.size(); ++i)
        joined += (i ? "\n" : "") + active_ids[i];
    const std::string hash = crypto::sha256(joined);
    // Base 32, 5 bits at a time, most significant first.
    std::string id = "c_";
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : hash) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // Twelve characters take 60 bits, so the eighth hash byte is the last one read. Bits
        // pushed out of the top of `buffer` have already been used.
        while (bits >= 5 && id.size() < 14) {
            bits -= 5;
            id += node_alphabet[(buffer >> bits) & 31];
        }
        if (id.size() >= 14)
            break;
    }
    return id;
}

} // namespace whiskly::server::sync
