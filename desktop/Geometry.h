#pragma once

// Positions and rectangles in global X root-window pixels (origin at the top-left of the root, y downwards).
// Fractional values are allowed where the caller's coordinates are (a match centre of an odd-sized template).

namespace Keyloom {

struct Point
{
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace Keyloom
