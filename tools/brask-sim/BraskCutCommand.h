#pragma once

#include <cstdint>

// One cut command as the simulated machine read it from a cut packet. type is the bridge's cut
// type (0 CutLine, 1 CutCurve, 2 MoveTo, 3 LineStart, 4 LineEnd, 5 CurveStart, 6 CurveEnd).
struct BraskCutCommand {
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool secure = false;  // it came inside the secure envelope

    bool operator==(const BraskCutCommand& other) const
    {
        return type == other.type && x == other.x && y == other.y && secure == other.secure;
    }
};
