// The sync's clocks and compact forms against the cases the web app's tests
// read too, so both sides agree byte for byte: clock steps and receives,
// nodes, day indexes, bitsets across window moves, tick stamps, rolling
// arrays and conflict ids; and what the decoders refuse.

#include "sync/encodings.hpp"
#include "sync/hlc.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace whiskly::server::sync;
using nlohmann::json;

namespace {

// Reads the case file once, on first use, and hands the same value to each test. Parsing has
// exceptions off, so a missing or broken file gives a discarded value, not an object, and the
// first test reports that with the path.
const json& vectors() {
    static const json loaded = [] {
        std::ifstream in(WHISKLY_SYNC_VECTORS);
        return json::parse(in, nullptr, false);
    }();
    return loaded;
}

// value() throws on text that doesn't parse, so a malformed case fails its test here and isn't
// compared as some default clock or day.
Hlc hlc(const json& text) { return parse_hlc(text.get<std::string>()).value(); }
int day(const json& key) { return day_index(key.get<std::string>()).value(); }

TEST(SyncVectors, the_shared_cases_are_there) {
    ASSERT_TRUE(vectors().is_object()) << WHISKLY_SYNC_VECTORS;
    // The cases are const, and operator[] on a const object requires the key to exist. A section
    // that a new test reads belongs in this list too.
    for (const char* key : {"hlcNow", "hlcReceive", "nodeOfInstallId", "nodeValues", "dayIndexes", "bitsets", "stamps",
                            "rolling", "conflictIds", "windows"})
        EXPECT_TRUE(vectors().contains(key)) << key;
}

TEST(SyncVectors, a_clock_steps_on_through_a_stuttering_time) {
    const json& now = vectors()["hlcNow"];
    // The state is carried from step to step, so each expected clock depends on all the steps
    // before it. Reordering the steps in the case file changes the answers.
    Hlc state = hlc(now["start"]);
    for (const auto& step : now["steps"]) {
        state = hlc_now(state, step["physical"].get<int64_t>());
        EXPECT_EQ(format_hlc(state), step["expected"]) << step.dump();
    }
}

TEST(SyncVectors, a_clock_receives_as_both_sides_agree) {
    for (const auto& c : vectors()["hlcReceive"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // The allowed drift comes from the case and isn't a constant of the service, so the cases
        // can try a remote clock on either side of the limit.
        const Hlc next = hlc_receive(hlc(c["state"]), hlc(c["remote"]), c["physical"].get<int64_t>(),
                                     c["maxDrift"].get<int64_t>());
        EXPECT_EQ(format_hlc(next), c["expected"]);
    }
}

TEST(SyncVectors, nodes_and_their_values) {
    // These cases go one way, from install id to node to number; the next loop checks the number
    // in both directions.
    for (const auto& c : vectors()["nodeOfInstallId"]) {
        EXPECT_EQ(node_of_install_id(c["installId"].get<std::string>()), c["node"]) << c.dump();
        EXPECT_EQ(node_value(c["node"].get<std::string>()), c["value"].get<uint32_t>()) << c.dump();
    }
    for (const auto& c : vectors()["nodeValues"]) {
        EXPECT_EQ(node_value(c["node"].get<std::string>()), c["value"].get<uint32_t>()) << c.dump();
        EXPECT_EQ(node_of_value(c["value"].get<uint32_t>()), c["node"]) << c.dump();
    }
}

TEST(SyncVectors, day_indexes_and_windows) {
    for (const auto& c : vectors()["dayIndexes"]) {
        EXPECT_EQ(day_index(c["day"].get<std::string>()), c["index"].get<int>()) << c.dump();
        EXPECT_EQ(day_key(c["index"].get<int>()), c["day"]) << c.dump();
    }
    for (const auto& c : vectors()["windows"]) {
        // All four windows are counted from the same day, so a change to one of the constants
        // shows up here as a day that no longer matches the shared case.
        const int today = day(c["today"]);
        EXPECT_EQ(day_key(today - window_back), c["bitsetFrom"]);
        EXPECT_EQ(day_key(today - tick_back), c["tickFrom"]);
        EXPECT_EQ(day_key(today + tick_ahead), c["tickTo"]);
        EXPECT_EQ(day_key(today - rolling_back), c["rollingFrom"]);
    }
}

TEST(SyncVectors, bitsets_across_window_moves) {
    for (const auto& c : vectors()["bitsets"]) {
        // Bit 0 stands for the window's first day, so a day's bit is its index less from: a day
        // three after the start sets bit 3.
        const int from = day(c["from"]);
        Bitset bits{};
        for (const auto& d : c["days"])
            set_bit(bits, day(d) - from);
        EXPECT_EQ(encode_bitset(bits), c["b"]);
        std::vector<std::string> set;
        for (int d : days_of(bits, from))
            set.push_back(day_key(d));
        // Parentheses matter: json(set) turns the vector into an array, an empty one into [],
        // while braces could wrap that array in another.
        EXPECT_EQ(json(set), c["setDays"]);
        for (const auto& move : c["moves"]) {
            SCOPED_TRACE(move["to"].get<std::string>());
            // Each move starts from the original bits, not from the move before it, so the cases
            // are independent. Both the encoded form and the days read back are checked.
            const Bitset moved = move_window(bits, from, day(move["to"]));
            EXPECT_EQ(encode_bitset(moved), move["b"]);
            std::vector<std::string> days;
            for (int d : days_of(moved, day(move["to"])))
                days.push_back(day_key(d));
            EXPECT_EQ(json(days), move["days"]);
        }
    }
}

TEST(SyncVectors, stamps_sorted_by_day_then_clock) {
    for (const auto& c : vectors()["stamps"]) {
        std::vector<Stamp> stamps;
        for (const auto& s : c["stamps"])
            stamps.push_back({day(s["day"]), hlc(s["hlc"])});
        // The encoder gets the stamps in the case's own order, before the sort below, so the
        // expected text also pins the order that it writes.
        EXPECT_EQ(encode_stamps(stamps), c["t"]);
        const auto decoded = decode_stamps(c["t"].get<std::string>());
        ASSERT_TRUE(decoded);
        // Ties on the day are broken by the formatted clock. Its parts have fixed widths, so
        // comparing text compares time first, then counter, then node.
        std::sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) {
            return a.day != b.day ? a.day < b.day : format_hlc(a.hlc) < format_hlc(b.hlc);
        });
        EXPECT_EQ(*decoded, stamps);
    }
}

TEST(SyncVectors, rolling_arrays_clamped_to_their_widths) {
    for (const auto& c : vectors()["rolling"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        RollingDays days;
        days.from = day(c["from"]);
        // Ties the names used in the case file to the input arrays, so one loop can fill them all.
        // Every case has to name all four arrays, under both values and clamped.
        const std::pair<const char*, std::array<int64_t, rolling_len>*> arrays[] = {
            {"focusMin", &days.focus_min}, {"focusN", &days.focus_n}, {"detoxMin", &days.detox_min},
            {"detoxTries", &days.detox_tries}};
        // items() gives an index as text, hence the stoi; a case can list just the slots it cares
        // about.
        for (const auto& [name, values] : arrays)
            for (const auto& [index, value] : c["values"][name].items())
                (*values)[static_cast<size_t>(std::stoi(index))] = value.get<int64_t>();
        const RollingWire wire = encode_rolling(days);
        const json& expected = c["wire"];
        EXPECT_EQ(wire.from, expected["from"]);
        EXPECT_EQ(wire.focus_min, expected["focusMin"]);
        EXPECT_EQ(wire.focus_n, expected["focusN"]);
        EXPECT_EQ(wire.detox_min, expected["detoxMin"]);
        EXPECT_EQ(wire.detox_tries, expected["detoxTries"]);
        // Read back from the wire form, the numbers are compared with the case's clamped values
        // and not with the input, since a value too large for its width doesn't survive encoding.
        const auto back = decode_rolling(wire);
        ASSERT_TRUE(back);
        for (const auto& [name, values] : arrays) {
            // The table points into the input, so the decoded array has to be picked by name
            // again. The last branch takes whatever is left, so a fifth array needs a branch of
            // its own.
            const auto& read = name == std::string("focusMin")  ? back->focus_min
                               : name == std::string("focusN")  ? back->focus_n
                               : name == std::string("detoxMin") ? back->detox_min
                                                                 : back->detox_tries;
            for (const auto& [index, value] : c["clamped"][name].items())
                EXPECT_EQ(read[static_cast<size_t>(std::stoi(index))], value.get<int64_t>()) << name << " " << index;
        }
    }
}

TEST(SyncVectors, conflict_ids_of_the_active_set) {
    // The id is made from the list of active habit ids; the rules tests show a resolution that
    // quotes the id of another set being turned away as stale.
    for (const auto& c : vectors()["conflictIds"])
        EXPECT_EQ(conflict_id(c["serverIds"].get<std::vector<std::string>>()), c["conflictId"]) << c.dump();
}

TEST(SyncEncodings, decoders_refuse_what_no_encoder_writes) {
    // In order: one character holds 6 bits, less than a byte; padding; the + and / of the ordinary
    // alphabet; bits left over; and five characters, where four make three bytes and the fifth is
    // again a lone 6 bits.
    const char* bad_base64[] = {"A", "AB=", "A+B/", "AB", "AAAAA"};
    EXPECT_FALSE(decode_base64url(bad_base64[0]));
    EXPECT_FALSE(decode_base64url(bad_base64[1]));
    EXPECT_FALSE(decode_base64url(bad_base64[2]));
    EXPECT_FALSE(decode_base64url(bad_base64[3])); // leftover bits set ("B" has them)
    EXPECT_FALSE(decode_base64url(bad_base64[4]));
    // The accepted twin of "AB": 12 bits make one byte, and the four left over are all zero.
    EXPECT_TRUE(decode_base64url("AA"));
    // The text itself is well-formed base64url, so what is refused is the number of bytes.
    EXPECT_FALSE(decode_bitset(encode_base64url(std::string(51, '\0'))));
    EXPECT_FALSE(decode_stamps(encode_base64url(std::string(13, '\0'))));
    // A node value above 30 bits that is neither special node.
    EXPECT_FALSE(decode_stamps(encode_base64url(std::string(10, '\0') + "\x40\0\0\0")));
    // Each differs from a good clock in its form: empty, a short node, a counter digit g,
    // capitals, widths shifted by one, a digit in the node, and dashes for colons. The fifth keeps
    // the total length at 25, so a check of length alone would let it through.
    const char* bad_hlcs[] = {"", "1766300000000:0000:abcde", "1766300000000:000g:abcdef", "1766300000000:0000:ABCDEF",
                              "176630000000:00000:abcdef", "1766300000000:0000:abcde1", "1766300000000-0000-abcdef"};
    for (const char* text : bad_hlcs)
        EXPECT_FALSE(parse_hlc(text)) << text;
    // 2024 is a leap year and 2023 isn't, so February is tried in both. The last three have the
    // wrong shape: a one-digit month, no dashes, and a trailing space.
    const char* bad_days[] = {"2024-02-30", "2023-02-29", "2024-13-01", "2024-1-01", "20240101", "2024-01-01 "};
    for (const char* text : bad_days)
        EXPECT_FALSE(day_index(text)) << text;
}

} // namespace
