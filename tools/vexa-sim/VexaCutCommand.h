#pragma once

#include <cstdint>

// One cut command as the simulated machine deciphered it. type is the cut type whose key gave
// plausible coordinates (0 CutLine, 1 CutCurve, 2 MoveTo, 3 LineStart, 4 LineEnd, 5 CurveStart,
// 6 CurveEnd, 7 the spare key).
struct VexaCutCommand {
    int type = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    bool secure = false;  // it came inside the secure envelope

    bool operator==(const VexaCutCommand& other) const
    {
        return type == other.type && x == other.x && y == other.y && secure == other.secure;
    }
};
