#pragma once

#include "shared/cutting/ZerithPoint.h"

// One segment of a cut job. A cubic curve is carried by four consecutive segments marked curve: the
// first starts at the curve's start point, the next three end at the two control points and the end.
struct CutPoint {
    bool curve = false;
    ZerithPoint from;
    ZerithPoint to;

    CutPoint(const ZerithPoint& start, const ZerithPoint& end, bool isCurve) : curve(isCurve), from(start), to(end) {}
};
