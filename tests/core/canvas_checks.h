#pragma once

// What a painted canvas should hold, and where it first does not, for the tests of the core and
// of the window alike.

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/bitmap.h"

namespace canvas_checks {

// The colour the loader gives a level at (x, y): red, green / green, blue.
inline TColor MosaicColor(int x, int y, std::uint8_t level)
{
    const int shift = (y % 2) * 8 + (x % 2) * 8;
    return TColor(level) << shift;
}

// Returns the first pixel of `canvas` inside [0, width) × [rows) whose colour differs from
// `expected(x, y)`, formatted for a failure message; empty when all match.
template <class Expected>
std::string FirstMismatch(const TCanvas& canvas, int width, int rowsBegin, int rowsEnd,
                          Expected expected)
{
    for (int y = rowsBegin; y < rowsEnd; ++y) {
        for (int x = 0; x < width; ++x) {
            const TColor want = expected(x, y);
            const TColor got = canvas.Pixel(x, y);
            if (got != want) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is 0x%08X, expected 0x%08X", x, y,
                              got, want);
                return text;
            }
        }
    }
    return {};
}

}  // namespace canvas_checks
