/*
 * Checks an icon's PNG header against the one size and pixel format accepted, without decoding the
 * image. Every field is read at a fixed offset, which works because IHDR has to follow the
 * signature directly.
 */
#include "platform/tray.hpp"

#include <array>
#include <cstring>

namespace whiskly::platform {

namespace {

// PNG stores integers with the highest byte first: 00 00 00 2C gives 44. The span must hold at
// least four bytes.
uint32_t big_endian(std::span<const std::byte> bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

} // namespace

Status check_tray_icon(std::span<const std::byte> png) {
    // The signature, then the IHDR chunk, which a PNG must have first:
    // length, type, width, height, bit depth, colour type.
    constexpr std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature 8, chunk length and type 8, then width 4, height 4, depth 1 and colour type 1: 26
    // bytes, so png[25] below is in range.
    constexpr size_t header_end = 8 + 8 + 10;
    if (png.size() < header_end || std::memcmp(png.data(), signature.data(), signature.size()) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return std::unexpected("the tray icon is not a PNG image");
    uint32_t width = big_endian(png.subspan(16, 4));
    uint32_t height = big_endian(png.subspan(20, 4));
    auto depth = std::to_integer<unsigned>(png[24]);
    auto colour = std::to_integer<unsigned>(png[25]);
    constexpr unsigned rgba = 6;
    if (width != tray_icon_size || height != tray_icon_size || depth != 8 || colour != rgba)
        return std::unexpected("the tray icon must be a " + std::to_string(tray_icon_size) + "x" +
                               std::to_string(tray_icon_size) + " RGBA PNG, not " +
                               std::to_string(width) + "x" + std::to_string(height) +
                               (colour == rgba && depth == 8 ? "" : " without 8-bit RGBA samples"));
    return {};
}

} // namespace whiskly::platform
