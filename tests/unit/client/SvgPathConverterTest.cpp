#include "SvgJobsText.h"
#include "SvgPathConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The bridge's text of every job the path data makes, joined by " | ".
std::string Convert(const std::string& data, double scale = 1.0)
{
    SvgPathConverter converter(scale);
    std::string error;
    if (!converter.Convert(data, error))
        return "error: " + error;
    return JoinedJobsText(converter);
}

struct Case {
    const char* data;
    const char* expected;
};

class SvgPathTable : public ::testing::TestWithParam<Case> {};

TEST_P(SvgPathTable, ConvertsToAbsoluteBridgeText)
{
    EXPECT_EQ(Convert(GetParam().data), GetParam().expected) << GetParam().data;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SvgPathTable,
    ::testing::Values(
        // Moves and lines, absolute and relative; repeated pairs after a move are lines.
        Case{"M10 20 L30 40", "M 10 20 L 30 40"},
        Case{"m10 20 l5 5", "M 10 20 L 15 25"},
        Case{"M1 1 2 2 3 3", "M 1 1 L 2 2 L 3 3"},
        Case{"m1 1 2 2 3 3", "M 1 1 L 3 3 L 6 6"},
        Case{"M5 5 m1 1 l1 0", "M 6 6 L 7 6"},
        Case{"M0 0 H10 V5 h-3 v-2", "M 0 0 H 10 V 5 H 7 V 3"},
        // Cubic curves and their smooth form: the first control point mirrors the previous second.
        Case{"M0 0 C1 2 3 4 5 6", "M 0 0 C 1 2 3 4 5 6"},
        Case{"M1 1 c1 2 3 4 5 6", "M 1 1 C 2 3 4 5 6 7"},
        Case{"M0 0 C0 1 2 1 2 0 S4 -1 4 0", "M 0 0 C 0 1 2 1 2 0 C 2 -1 4 -1 4 0"},
        Case{"M0 0 C0 1 2 1 2 0 s2 -1 2 0", "M 0 0 C 0 1 2 1 2 0 C 2 -1 4 -1 4 0"},
        // Without a preceding cubic the first control point is the current point.
        Case{"M0 0 L3 0 S6 3 6 0", "M 0 0 L 3 0 C 3 0 6 3 6 0"},
        // Quadratic curves become cubics with control points two thirds toward the quadratic one.
        Case{"M0 0 Q3 3 6 0", "M 0 0 C 2 2 4 2 6 0"},
        Case{"M0 0 q3 3 6 0", "M 0 0 C 2 2 4 2 6 0"},
        Case{"M0 0 Q3 3 6 0 T12 0", "M 0 0 C 2 2 4 2 6 0 C 8 -2 10 -2 12 0"},
        Case{"M0 0 Q3 3 6 0 t6 0", "M 0 0 C 2 2 4 2 6 0 C 8 -2 10 -2 12 0"},
        Case{"M0 0 T6 0", "M 0 0 C 0 0 2 0 6 0"},
        // Degenerate arcs: same end point is dropped, a zero radius is a line.
        Case{"M0 0 L5 0 A3 3 0 0 1 5 0", "M 0 0 L 5 0"},
        Case{"M0 0 A0 3 0 0 1 5 5", "M 0 0 L 5 5"},
        // Closing returns to the subpath start; drawing on without a move starts a new job there.
        Case{"M0 0 L10 0 L10 10 Z", "M 0 0 L 10 0 L 10 10 Z"},
        Case{"M0 0 L10 0 z l0 5", "M 0 0 L 10 0 Z | M 0 0 L 0 5"},
        Case{"M0 0 L10 0 Z M20 20 L30 20", "M 0 0 L 10 0 Z | M 20 20 L 30 20"},
        Case{"M0 0 L10 0 M20 20 l1 1", "M 0 0 L 10 0 | M 20 20 L 21 21"},
        // Lone moves would only poke the blade: left out.
        Case{"M0 0 M5 5 L6 6 M9 9", "M 5 5 L 6 6"},
        // Number forms: signs, exponents, points that start the next number, no separators.
        Case{"M-1-2L.5.5", "M -1 -2 L 0.5 0.5"},
        Case{"M1e1,2E-1 L+3 4", "M 10 0.2 L 3 4"},
        Case{"M\t0\n0\r\nL,1,,2", "M 0 0 L 1 2"},
        Case{"M0.0001 1.23456 L0 0", "M 0 1.235 L 0 0"},
        Case{"M-0.0001 0 L1 1", "M 0 0 L 1 1"},
        Case{"", ""},
        // Malformed data keeps nothing and says where it stopped.
        Case{"L1 1", "error: path data must start with a move at offset 1"},
        Case{"10 10", "error: path data must start with a command at offset 0"},
        Case{"M1", "error: number expected at offset 2"},
        Case{"M1 2 L3", "error: number expected at offset 7"},
        Case{"M1 2 X3 4", "error: unexpected character at offset 5"},
        Case{"M0 0 L1 1 Z 5 5", "error: numbers after a close at offset 12"},
        Case{"M0 0 A1 1 0 2 1 5 5", "error: arc flag 0 or 1 expected at offset 12"},
        Case{"M0 0 L1e400 1", "error: number out of range at offset 6"},
        Case{"M0 0 L1e9 1e10", "error: number out of range at offset 10"},
        Case{"M0 0 L. 1", "error: number expected at offset 6"},
        Case{"M0 0 L- 1", "error: number expected at offset 6"}));

TEST(SvgPathConverter, ScaleAppliesToEveryCoordinate)
{
    EXPECT_EQ(Convert("M1 2 h3 V4 c1 1 2 2 3 3", 10), "M 10 20 H 40 V 40 C 50 50 60 60 70 70");
    // A value that is in range before scaling may not be after it.
    EXPECT_EQ(Convert("M0 0 L1e8 0", 100).rfind("error: number out of range", 0), 0u);
}

TEST(SvgPathConverter, ArcFlagsMayRunTogether)
{
    EXPECT_EQ(Convert("M0 0 a5 5 0 0010 0"), Convert("M0 0 a5 5 0 0 0 10 0"));
    EXPECT_EQ(Convert("M0 0 A5 5 0 11 10 0").rfind("M 0 0 C", 0), 0u);
}

// The cubic pieces of an arc: their end points, and their midpoints checked against the circle.
struct ArcCase {
    const char* data;
    double cx, cy, r;
    size_t pieces;
    double endX, endY;
};

class SvgArcTable : public ::testing::TestWithParam<ArcCase> {};

TEST_P(SvgArcTable, ArcsBecomeCubicsOnTheCircle)
{
    const ArcCase& c = GetParam();
    SvgPathConverter converter;
    std::string error;
    ASSERT_TRUE(converter.Convert(c.data, error)) << error;
    ASSERT_EQ(converter.Subpaths().size(), 1u);
    const auto& subpath = converter.Subpaths()[0];
    ASSERT_EQ(subpath.size(), 1 + c.pieces) << SvgPathConverter::Format(subpath);
    double x = subpath[0].v[0], y = subpath[0].v[1];
    for (size_t i = 1; i < subpath.size(); ++i) {
        const auto& v = subpath[i].v;
        ASSERT_EQ(subpath[i].letter, 'C');
        const double mx = 0.125 * x + 0.375 * v[0] + 0.375 * v[2] + 0.125 * v[4];
        const double my = 0.125 * y + 0.375 * v[1] + 0.375 * v[3] + 0.125 * v[5];
        EXPECT_NEAR(std::hypot(mx - c.cx, my - c.cy), c.r, c.r * 1e-3) << c.data << " piece " << i;
        EXPECT_NEAR(std::hypot(v[4] - c.cx, v[5] - c.cy), c.r, 1e-6);
        x = v[4];
        y = v[5];
    }
    EXPECT_DOUBLE_EQ(x, c.endX);
    EXPECT_DOUBLE_EQ(y, c.endY);
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, SvgArcTable,
    ::testing::Values(
        // Quarter circles: the sweep flag picks the centre.
        ArcCase{"M10 0 A10 10 0 0 1 0 10", 0, 0, 10, 1, 0, 10},
        ArcCase{"M10 0 A10 10 0 0 0 0 10", 10, 10, 10, 1, 0, 10},
        // The large-arc flag takes the long way round: three quarters.
        ArcCase{"M10 0 A10 10 0 1 0 0 10", 0, 0, 10, 3, 0, 10},
        // Relative end point, half circle.
        ArcCase{"M0 0 a5 5 0 0 1 10 0", 5, 0, 5, 2, 10, 0},
        // Radii too small for the end points are scaled up until they reach.
        ArcCase{"M0 0 A1 1 0 0 1 10 0", 5, 0, 5, 2, 10, 0},
        // Negative radii count as positive; a rotation does not change a circle.
        ArcCase{"M0 0 A-5 -5 45 0 1 10 0", 5, 0, 5, 2, 10, 0}));

TEST(SvgPathConverter, EllipseArcFollowsRotatedRadii)
{
    // A half ellipse with radii 10 and 5, turned by 90 degrees, from (0,0) to (0,20): centre (0,10).
    SvgPathConverter converter;
    std::string error;
    ASSERT_TRUE(converter.Convert("M0 0 A10 5 90 0 1 0 20", error)) << error;
    const auto& subpath = converter.Subpaths()[0];
    ASSERT_EQ(subpath.size(), 3u);
    // The first quarter ends where the turned ellipse is widest: 5 away from its axis.
    EXPECT_NEAR(std::fabs(subpath[1].v[4]), 5, 1e-6);
    EXPECT_NEAR(subpath[1].v[5], 10, 1e-6);
}

TEST(SvgPathConverter, FailedTextKeepsEarlierPaths)
{
    SvgPathConverter converter;
    std::string error;
    ASSERT_TRUE(converter.Convert("M0 0 L1 1", error));
    EXPECT_FALSE(converter.Convert("M5 5 L6 6 L", error));
    ASSERT_EQ(converter.Subpaths().size(), 1u);
    EXPECT_EQ(SvgPathConverter::Format(converter.Subpaths()[0]), "M 0 0 L 1 1");
}

TEST(SvgPathConverter, JobAboveTheBridgeSegmentLimitIsRefused)
{
    // 262144 curves are 1048576 segments; with the move the job is one segment too long.
    std::string data = "M0 0";
    for (int i = 0; i < 262144; ++i)
        data += "c1 1 2 2 3 3";
    SvgPathConverter converter;
    std::string error;
    EXPECT_FALSE(converter.Convert(data, error));
    EXPECT_EQ(error.rfind("subpath too long for one job", 0), 0u) << error;
}

TEST(SvgPathConverter, BoundsCoverControlPoints)
{
    SvgPathConverter converter;
    std::string error;
    ASSERT_TRUE(converter.Convert("M1 1 H4 V6 C-2 0 9 9 3 3", error));
    double minX, minY, maxX, maxY;
    ASSERT_TRUE(converter.Bounds(minX, minY, maxX, maxY));
    EXPECT_EQ(minX, -2);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxX, 9);
    EXPECT_EQ(maxY, 9);
}

}  // namespace
