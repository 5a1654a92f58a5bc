#pragma once

// The application icon, a cream paw on a warm rounded square, drawn by
// icons/draw_icon.py and compiled into the executable so that it needs no
// file beside it.

#include <cstddef>
#include <span>
#include <vector>

namespace whiskly {

// One PNG image per size the desktop asks for (16 to 512 pixels square).
std::vector<std::span<const std::byte>> app_icon_images();

} // namespace whiskly
