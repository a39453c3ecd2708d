/*
 * Checks that rendering a cutter job to SVG turns each blade-down run into one path of class
 * "cut", with straight steps as L segments and curve points as one C segment, and draws the move
 * between runs as a line of class "move" inside a viewBox.
 */
#include "VexaCutSvg.h"

#include <gtest/gtest.h>

namespace {

TEST(VexaCutSvgTest, DrawsBladeDownRunsAsPathsAndMovesDashed)
{
    // A closed square with its overcut, then a move and one curve.
    const std::vector<VexaCutCommand> job = {
        {2, 10, 10},  {3, 10, 10},  {0, 110, 10}, {0, 110, 110}, {0, 10, 110}, {0, 10, 10},
        {0, 110, 10}, {4, 110, 10}, {2, 200, 10}, {5, 250, 0},   {1, 200, 10}, {1, 250, 0},
        {1, 300, 0},  {1, 350, 10},
    };
    const std::string svg = VexaCutSvg::Render(job);
    EXPECT_NE(svg.find("<path d=\"M 10 10 L 110 10 L 110 110 L 10 110 L 10 10 L 110 10\" class=\"cut\"/>"),
              std::string::npos)
        << svg;
    // The curve run becomes a single C segment of three points after the M of its start.
    EXPECT_NE(svg.find("<path d=\"M 200 10 C 250 0 300 0 350 10\" class=\"cut\"/>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<line x1=\"110\" y1=\"10\" x2=\"200\" y2=\"10\" class=\"move\"/>"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find("viewBox=\""), std::string::npos);
}

}  // namespace
