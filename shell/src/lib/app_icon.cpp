/*
 * Lists the icon images linked into the executable as spans over their bytes, copying none.
 */
#include "lib/app_icon.hpp"

#include <cstdint>
#include <cstring>

extern "C" const std::byte whiskly_app_icons[];

namespace whiskly {

std::vector<std::span<const std::byte>> app_icon_images() {
    std::vector<std::span<const std::byte>> images;
    // Entries are 16 bytes, offset then length; a zero length ends the table.
    for (const std::byte* entry = whiskly_app_icons;; entry += 2 * sizeof(uint64_t)) {
        uint64_t offset = 0, length = 0;
        std::memcpy(&offset, entry, sizeof offset);
        std::memcpy(&length, entry + sizeof offset, sizeof length);
        if (length == 0)
            break;
        // Offsets count from the table's start, not from the entry.
        images.emplace_back(whiskly_app_icons + offset, size_t(length));
    }
    return images;
}

} // namespace whiskly
