/*
 * Checks PathTextInterpreter against path text. Parse turns path letters into CutPoint segments
 * appended to a caller's vector, and GetNumericValue and GetCommand each read one number or one
 * letter from a pointer range. A named table of texts runs through a parameterised test that
 * compares every segment's curve flag and end points. The remaining tests pin down three things:
 * the given length bounds the read, the number and letter readers behave as expected, and a job
 * above kMaxSegments is refused with the vector left as it was.
 */
#include "shared/cutting/PathTextInterpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected segment: its curve flag and start and end coordinates, compared with CutPoint's
// from and to.
struct Segment {
    bool curve;
    float fromX, fromY, toX, toY;
};

// A named text and the segments Parse should append for it; the name also becomes the instance's
// test name.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<Segment> expected;
};

// Parses into a fresh vector and fails the test unless Parse returns Parsed, but still returns the
// segments so the caller's size check shows what came out.
std::vector<CutPoint> ParseAll(const std::string& text)
{
    std::vector<CutPoint> segments;
    EXPECT_EQ(PathTextInterpreter::Parse(text.data(), text.size(), segments), PathTextInterpreter::Result::Parsed);
    return segments;
}

class PathTextParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PathTextParseTest, YieldsTheSegments)
{
    const ParseCase& c = GetParam();
    const auto segments = ParseAll(c.text);
    // ASSERT stops the test before the loop indexes past either vector when the counts differ.
    ASSERT_EQ(segments.size(), c.expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(segments[i].curve, c.expected[i].curve);
        EXPECT_FLOAT_EQ(segments[i].from.x, c.expected[i].fromX);
        EXPECT_FLOAT_EQ(segments[i].from.y, c.expected[i].fromY);
        EXPECT_FLOAT_EQ(segments[i].to.x, c.expected[i].toX);
        EXPECT_FLOAT_EQ(segments[i].to.y, c.expected[i].toY);
    }
}

// Each M appends a zero-length segment at its point, and L, H and V append one from the current
// point. C appends four curve segments through its three points, starting with a zero-length one.
// Z appends one back to the last move point without moving the current point, and a text with no
// move starts at 0,0. So "M0 0 L10 0 Z L5 5" gives 0,0→0,0, 0,0→10,0, 10,0→0,0, then 10,0→5,5.
// Missing numbers read as 0, and an unsupported letter followed by numbers ends parsing.
const ParseCase kParseCases[] = {
    {"ClosedSquare", "M10,10 L20,10 L20,20 Z",
     {{false, 10, 10, 10, 10}, {false, 10, 10, 20, 10}, {false, 20, 10, 20, 20}, {false, 20, 20, 10, 10}}},
    {"CurveMakesFourSegments", "M0 0 C1 1 2 2 3 3",
     {{false, 0, 0, 0, 0}, {true, 0, 0, 0, 0}, {true, 0, 0, 1, 1}, {true, 1, 1, 2, 2}, {true, 2, 2, 3, 3}}},
    {"CloseKeepsCurrentPoint", "M0 0 L10 0 Z L5 5",
     {{false, 0, 0, 0, 0}, {false, 0, 0, 10, 0}, {false, 10, 0, 0, 0}, {false, 10, 0, 5, 5}}},
    {"LowercaseCloseToLastMove", "M1 1 L2 2 M5 5 L6 6 z",
     {{false, 1, 1, 1, 1}, {false, 1, 1, 2, 2}, {false, 5, 5, 5, 5}, {false, 5, 5, 6, 6}, {false, 6, 6, 5, 5}}},
    {"HorizontalAndVertical", "M1 2 H5 V7", {{false, 1, 2, 1, 2}, {false, 1, 2, 5, 2}, {false, 5, 2, 5, 7}}},
    {"RelativeMoveAppendsNothing", "m 1 2", {}},
    {"RepeatedGroupWithoutLetterEndsParsing", "M1 2 3 4", {{false, 1, 2, 1, 2}}},
    {"UnsupportedLetterEndsAtItsNumbers", "M1 2 Q 3 4 5 6 L7 8", {{false, 1, 2, 1, 2}}},
    {"UnsupportedLettersWithoutNumbersAreSkipped", "M1 2 q s t a c l h v L3 4", {{false, 1, 2, 1, 2}, {false, 1, 2, 3, 4}}},
    {"SecondPointStartsTheNextNumber", "L1.2.3", {{false, 0, 0, 1.2f, 0.3f}}},
    {"ExponentIsNotANumber", "L1e3 5 L9 9", {{false, 0, 0, 1, 0}}},
    {"LoneMove", "M", {{false, 0, 0, 0, 0}}},
    {"SeparatorsEverywhere", "M\t1,\r\n2 ,L 3\n4", {{false, 1, 2, 1, 2}, {false, 1, 2, 3, 4}}},
    {"SignsAndPoints", "M- 5 -.5 L3. 0.25", {{false, -5, -0.5f, -5, -0.5f}, {false, -5, -0.5f, 3, 0.25f}}},
    {"PlusIsNoSign", "M+1 2", {{false, 0, 0, 0, 0}}},
    {"EndsAtNul", std::string("M1 2\0L3 4", 9), {{false, 1, 2, 1, 2}}},
    {"EmptyText", "", {}},
    {"OnlySeparators", " ,\t\r\n", {}},
    {"CurveWithMissingNumbers", "C1", {{true, 0, 0, 0, 0}, {true, 0, 0, 1, 0}, {true, 1, 0, 0, 0}, {true, 0, 0, 0, 0}}},
};

// The lambda names each instance after its case, so case names must stay unique and valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, PathTextParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(PathTextInterpreterTest, NeverReadsPastTheGivenLength)
{
    const std::string text = "M1 2 L3 4";
    std::vector<CutPoint> segments;
    PathTextInterpreter::Parse(text.data(), 7, segments);  // "M1 2 L3"
    // Two segments: the move, and an L whose y lies past the given length and so reads as 0.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[1].to.x, 3);
    EXPECT_FLOAT_EQ(segments[1].to.y, 0);
}

struct NumberCase {
    const char* text;
    float value;
    std::size_t consumed;
};

TEST(PathTextInterpreterTest, ReadsNumbers)
{
    // value starts at 99 so each case proves it is written; text with no number still sets 0.
    // consumed counts leading separators and a sign: " - 7x" takes 4 bytes and stops at x, "--5"
    // takes one minus and gives 0, and "1.2.3" stops at the second point.
    const NumberCase cases[] = {
        {"-.5", -0.5f, 3}, {"3.", 3.0f, 2},     {"1.2.3", 1.2f, 3},  {" - 7x", -7.0f, 4},
        {"abc", 0.0f, 0},  {",, 12", 12.0f, 5}, {"0.125", 0.125f, 5}, {"", 0.0f, 0},
        {"--5", 0.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        float value = 99;
        const char* next = PathTextInterpreter::GetNumericValue(text.data(), text.data() + text.size(), value);
        EXPECT_FLOAT_EQ(value, c.value);
        EXPECT_EQ(static_cast<std::size_t>(next - text.data()), c.consumed);
    }
}

TEST(PathTextInterpreterTest, CommandLetters)
{
    // Every path letter, supported by Parse or not, is read after the leading " ,", and the
    // returned pointer lies just past the letter.
    const std::string letters = "MmZzLlHhVvCcSsQqTtAa";
    for (const char letter : letters) {
        const std::string text = std::string(" ,") + letter;
        char command = 0;
        EXPECT_EQ(PathTextInterpreter::GetCommand(text.data(), text.data() + text.size(), command), text.data() + 3);
        EXPECT_EQ(command, letter);
    }
    // Non-letters, a lone sign and empty or separator-only text give null and leave command
    // untouched.
    for (const std::string text : {"x", "1", "", "-", "  "}) {
        char command = 'K';
        EXPECT_EQ(PathTextInterpreter::GetCommand(text.data(), text.data() + text.size(), command), nullptr) << text;
        EXPECT_EQ(command, 'K');
    }
}

TEST(PathTextInterpreterTest, RefusesAJobAboveTheSegmentBound)
{
    // The vector starts with one segment, so the counts below show that Parse appends rather than
    // replaces.
    std::vector<CutPoint> segments{CutPoint({1, 1}, {2, 2}, false)};
    // Each M adds exactly one segment, so kMaxSegments moves land exactly on the bound.
    const std::string atBound(PathTextInterpreter::kMaxSegments, 'M');
    EXPECT_EQ(PathTextInterpreter::Parse(atBound.data(), atBound.size(), segments), PathTextInterpreter::Result::Parsed);
    EXPECT_EQ(segments.size(), PathTextInterpreter::kMaxSegments + 1);

    // Back to one segment; one C adds four segments past the bound, so the whole parse is refused
    // and the vector keeps its single segment.
    segments.resize(1, CutPoint({}, {}, false));
    const std::string aboveBound = atBound + "C";
    EXPECT_EQ(PathTextInterpreter::Parse(aboveBound.data(), aboveBound.size(), segments),
              PathTextInterpreter::Result::TooManySegments);
    EXPECT_EQ(segments.size(), 1u);
}

}  // namespace
