/*
 * Parses, prints and advances hybrid logical clocks. hlc_now and hlc_receive work out a new wall
 * and counter from the old state and pass them through settle, which bounds them to their text
 * widths, while the state's node carries over. The node functions map between six-character names
 * and the numbers that stamps carry.
 */
#include "sync/hlc.hpp"

#include "support/crypto.hpp"

#include <algorithm>

namespace whiskly::server::sync {

namespace {

bool is_node(std::string_view node) {
    if (node == server_node || node == migration_node)
        return true;
    return node.size() == 6 && std::all_of(node.begin(), node.end(), [](char c) {
               return node_alphabet.find(c) != std::string_view::npos;
           });
}

// A counter past its width moves the wall on by a millisecond, so the clock
// only ever grows.
Hlc settle(int64_t wall, int counter, std::string node) {
    // Counter 0x10000 at wall 1000 becomes wall 1001 with counter 0; the cap keeps the wall within
    // 13 digits.
    if (counter > max_counter)
        return {std::min(wall + 1, max_wall), 0, std::move(node)};
    return {std::min(wall, max_wall), counter, std::move(node)};
}

} // namespace

std::optional<Hlc> parse_hlc(std::string_view text) {
    // 13 digits, a colon, 4 hex digits, a colon and 6 node characters make 25. Upper-case hex is
    // refused below, since text comparison needs one spelling per value.
    if (text.size() != 25 || text[13] != ':' || text[18] != ':')
        return std::nullopt;
    Hlc hlc;
    for (size_t i = 0; i < 13; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        hlc.wall = hlc.wall * 10 + (text[i] - '0');
    }
    for (size_t i = 14; i < 18; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        hlc.counter = hlc.counter * 16 + digit;
    }
    hlc.node = std::string(text.substr(19));
    if (!is_node(hlc.node))
        return std::nullopt;
    return hlc;
}

std::string format_hlc(const Hlc& hlc) {
    // Clamping bounds the wall to 13 digits, so the padding length below can't go negative.
    std::string wall = std::to_string(std::clamp<int64_t>(hlc.wall, 0, max_wall));
    static constexpr char hex[] = "0123456789abcdef";
    std::string counter(4, '0');
    for (int i = 3, c = std::clamp(hlc.counter, 0, max_counter); i >= 0; --i, c >>= 4)
        counter[static_cast<size_t>(i)] = hex[c & 15];
    return std::string(13 - wall.size(), '0') + wall + ":" + counter + ":" + hlc.node;
}

Hlc hlc_now(const Hlc& state, int64_t physical) {
    // From wall 1000 with counter 3, physical 900 gives 1000 with counter 4, and physical 1200
    // gives 1200 with counter 0.
    const int64_t wall = std::max(state.wall, physical);
    return settle(wall, wall == state.wall ? state.counter + 1 : 0, state.node);
}

Hlc hlc_receive(const Hlc& state, const Hlc& remote, int64_t physical, int64_t max_drift) {
    // With state wall 1000, remote wall 1500 and counter 7, physical 1200 and drift 100, the
    // remote counts as 1300 and the result is 1300 with counter 8.
    const int64_t remote_wall = std::min(remote.wall, physical + max_drift);
    const int64_t wall = std::max({state.wall, remote_wall, physical});
    int counter = 0;
    if (wall == state.wall && wall == remote_wall)
        counter = std::max(state.counter, remote.counter) + 1;
    else if (wall == state.wall)
        counter = state.counter + 1;
    else if (wall == remote_wall)
        counter = remote.counter + 1;
    return settle(wall, counter, state.node);
}

Hlc clamp_wall(Hlc hlc, int64_t latest) {
    hlc.wall = std::min(hlc.wall, latest);
    return hlc;
}

uint32_t node_value(std::string_view node) {
    if (node == server_node)
        return 0xffffffffu;
    if (node == migration_node)
        return 0xfffffffeu;
    uint32_t value = 0;
    // Expects a node that is_node accepts; six base-32 digits fill 30 bits, below both reserved
    // values.
    for (char c : node)
        value = value * 32 + static_cast<uint32_t>(node_alphabet.find(c));
    return value;
}

std::string node_of_value(uint32_t value) {
    if (value == 0xffffffffu)
        return std::string(server_node);
    if (value == 0xfffffffeu)
        return std::string(migration_node);
    std::string node(6, 'a');
    // Fills from the last character, 5 bits each: 33 gives "aaaabb".
    for (int i = 5; i >= 0; --i, value >>= 5)
        node[static_cast<size_t>(i)] = node_alphabet[value & 31];
    return node;
}

std::string node_of_install_id(std::string_view install_id) {
    const std::string hash = crypto::sha256(install_id);
    uint32_t first = 0;
    for (int i = 0; i < 4; ++i)
        first = (first << 8) | static_cast<unsigned char>(hash[static_cast<size_t>(i)]);
    // Dividing by 4 drops two bits, so the number fits six characters and can't be a reserved
    // value.
    return node_of_value(first / 4);
}

} // namespace whiskly::server::sync
