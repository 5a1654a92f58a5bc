/*
 * Reads the raw bytes of the images from app_icon_images(), with no image decoder, and checks
 * signature, header chunk, dimensions, colour type and closing chunk. The widths are gathered
 * along the way and compared as a set at the end.
 */
#include "lib/app_icon.hpp"
#include "lib/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace whiskly;

namespace {

// PNG stores integers with the most significant byte first, so 00 00 01 00 reads as 256 whatever
// the byte order of the machine.
uint32_t big_endian(const std::byte* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

} // namespace

TEST(AppIcon, the_executable_carries_a_png_for_every_usual_desktop_size) {
    auto images = app_icon_images();
    std::set<uint32_t> sizes;
    for (auto image : images) {
        // The signature (8 bytes) and the IHDR chunk (25) make 33, so the fixed offsets below, up
        // to 25, stay inside the image.
        ASSERT_GT(image.size(), 33u);
        ASSERT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        ASSERT_EQ(std::memcmp(image.data() + 12, "IHDR", 4), 0);
        uint32_t width = big_endian(image.data() + 16), height = big_endian(image.data() + 20);
        EXPECT_EQ(width, height);
        EXPECT_EQ(int(image[25]), 6) << "colour type RGBA, for the rounded corners";
        // The last chunk is IEND: the whole file made it into the executable.
        EXPECT_EQ(std::memcmp(image.data() + image.size() - 8, "IEND", 4), 0);
        sizes.insert(width);
    }
    EXPECT_EQ(sizes, (std::set<uint32_t>{16, 24, 32, 48, 64, 128, 256, 512}));
    EXPECT_EQ(app_info().icons.size(), images.size());
}
