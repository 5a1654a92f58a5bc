#pragma once

#include <cstdint>
#include <string>

namespace whiskly::platform {

// Sizes and positions in physical pixels unless the name says logical. The
// modules work in physical pixels because that is what the windowing system
// reports for moves and what the fit rules are written in.
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Rect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::string name;
    Rect bounds;       // the whole screen
    Rect work_area;    // the screen less panels and docks
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

} // namespace whiskly::platform
