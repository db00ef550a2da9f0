// A cell coordinate of a widget: x the LED offset along a device, y the device offset in the region.
#pragma once

#include <cstdint>

namespace glint {

/// A cell coordinate: x the LED offset (0..H-1), y the device offset (0..W-1); also addressable as v[0..1].
struct Coord {
    union {
        struct {
            int16_t x, y;
        };
        int16_t v[2];
    };

    /// (0, 0).
    Coord() : x(0), y(0) {}
    /// (x, y), each truncated to 16 bits.
    Coord(int x_, int y_) : x(static_cast<int16_t>(x_)), y(static_cast<int16_t>(y_)) {}

    /// Component-wise product, each truncated to 16 bits.
    Coord operator*(const Coord& o) const { return Coord(x * o.x, y * o.y); }
    /// Component-wise sum, each truncated to 16 bits.
    Coord operator+(const Coord& o) const { return Coord(x + o.x, y + o.y); }
    /// x + y * n truncated to 16 bits; lin(H) is the cell index.
    int16_t lin(int n) const { return static_cast<int16_t>(x + static_cast<long long>(y) * n); }
    /// True when 0 <= x < a and 0 <= y < b (for a cell of the region: valid(H, W)).
    bool valid(long a, long b) const { return x >= 0 && x < a && y >= 0 && y < b; }
};

}  // namespace glint
