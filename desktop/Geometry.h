#pragma once

// Points and rectangles in global coordinates: X root-window pixels, origin at the top-left of the root,
// y downwards (one pixel per point, so they are also the documents' global points).

namespace Keyloom {

struct Point
{
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    // Half-open: the right and bottom edges belong to the neighbour.
    bool contains(Point point) const
    {
        return x <= point.x && point.x < x + width && y <= point.y && point.y < y + height;
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace Keyloom
