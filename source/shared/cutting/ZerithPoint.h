#pragma once

// A point of a cut job, in the machine's own units exactly as the client wrote it.
struct ZerithPoint {
    float x = 0;
    float y = 0;

    ZerithPoint() = default;
    ZerithPoint(float px, float py) : x(px), y(py) {}

    // Exact comparison: the cutting thread nudges points that coincide exactly.
    bool operator==(const ZerithPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const ZerithPoint& other) const { return !(*this == other); }
};
