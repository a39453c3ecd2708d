#pragma once

#include <cstdint>

// One cut command as a simulated cutter read it. type is the bridge's cut type (0 CutLine,
// 1 CutCurve, 2 MoveTo, 3 LineStart, 4 LineEnd, 5 CurveStart, 6 CurveEnd); a machine may name more.
// The coordinates are wide enough for a machine's signed or unsigned 32-bit ones alike.
struct CutCommand {
    int32_t type = 0;
    int64_t x = 0;
    int64_t y = 0;
    bool secure = false;  // it came inside the secure envelope

    bool operator==(const CutCommand& other) const
    {
        return type == other.type && x == other.x && y == other.y && secure == other.secure;
    }
};
