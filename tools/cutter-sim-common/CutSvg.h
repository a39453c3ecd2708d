#pragma once

#include "CutCommand.h"

#include <string>
#include <vector>

// Draws a recorded cut job as an SVG picture: every run of blade-down commands becomes one solid
// path (lines, and cubic curves from groups of four curve points), every blade-up move a dashed
// line. Coordinates are the machine's, unscaled, inside a view box around the job.
class CutSvg {
public:
    static std::string Render(const std::vector<CutCommand>& cuts);
    static bool WriteFile(const std::vector<CutCommand>& cuts, const std::string& path);
};
