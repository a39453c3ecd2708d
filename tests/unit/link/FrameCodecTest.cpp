// The wire format of the client link, pinned with literal bytes: the bridge, the design-client tool
// and the tests all build and cut frames with this one codec, so a fault in it would otherwise go
// unseen by every side at once.
#include "shared/link/FrameCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using framecodec::Bytes;
using framecodec::Cut;

// built is made by the codec when the suite is instantiated; expected is the literal wire bytes.
struct BuildCase {
    const char* name;
    Bytes built;
    Bytes expected;
};

class FrameBuildTest : public testing::TestWithParam<BuildCase> {};

TEST_P(FrameBuildTest, GivesTheBytesOfTheWire)
{
    EXPECT_EQ(GetParam().built, GetParam().expected);
}

// Keeps only the four-byte length field of a frame around bodyLength filler bytes.
Bytes LengthFieldOfFrameAround(size_t bodyLength)
{
    const Bytes frame = framecodec::Frame(Bytes(bodyLength, 0x11));
    return Bytes(frame.begin(), frame.begin() + 4);
}

// The frame length counts the length field, body and closing 0xFF. For a body of 0x03 'a' 'b' that
// is 4 + 3 + 1 = 8. A body of 0x10203 - 5 bytes gives a field of 03 02 01 00.
INSTANTIATE_TEST_SUITE_P(
    Wire, FrameBuildTest,
    testing::Values(
        BuildCase{"FrameAroundEmptyBody", framecodec::Frame(Bytes{}), {0x05, 0x00, 0x00, 0x00, 0xFF}},
        BuildCase{"FrameAroundBody", framecodec::Frame(Bytes{0x03, 'a', 'b'}), {0x08, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 0xFF}},
        BuildCase{"LengthFieldIsLittleEndian", LengthFieldOfFrameAround(0x10203 - 5), {0x03, 0x02, 0x01, 0x00}},
        BuildCase{"ControlReply", framecodec::ControlReply(Bytes{'V'}), {0xFF, 'V'}},
        BuildCase{"FramedControlReply", framecodec::Frame(framecodec::ControlReply(Bytes{'N', 'A', 'K'})),
                  {0x09, 0x00, 0x00, 0x00, 0xFF, 'N', 'A', 'K', 0xFF}},
        BuildCase{"EmptyControlReplyIsTheMarker", framecodec::ControlReply(Bytes{}), {0xFF}},
        BuildCase{"DeviceBody", framecodec::DeviceBody(7, Bytes{0x01, 0x02}.data(), 2), {0x07, 0x01, 0x02}},
        BuildCase{"DeviceBodyWithoutData", framecodec::DeviceBody(0xFE, nullptr, 0), {0xFE}},
        BuildCase{"BodyOfFrame", framecodec::BodyOf({0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF}), {0xFF, 'V'}},
        BuildCase{"BodyOfEmptyFrame", framecodec::BodyOf({0x05, 0x00, 0x00, 0x00, 0xFF}), {}},
        BuildCase{"BodyOfTooShort", framecodec::BodyOf({0x05, 0x00, 0x00, 0x00}), {}}),
    [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// length is the frame length CutFrame reports; on faults it is still the length read from the
// field.
struct CutCase {
    const char* name;
    Bytes received;
    Cut::Kind kind;
    size_t length;
};

class FrameCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(FrameCutTest, TellsWhatTheStartOfTheStreamHolds)
{
    const CutCase& c = GetParam();
    const Cut cut = framecodec::CutFrame(c.received.data(), c.received.size());
    // Kinds are compared as int so a mismatch prints as numbers.
    EXPECT_EQ(static_cast<int>(cut.kind), static_cast<int>(c.kind));
    EXPECT_EQ(cut.length, c.length);
}

// A length of 64 MiB is Incomplete while one more is BadLength. Lengths 1 to 4 end inside the
// length field, so the byte where the closing 0xFF should be is wrong. Zero and a set top bit are
// BadLength.
INSTANTIATE_TEST_SUITE_P(
    Wire, FrameCutTest,
    testing::Values(
        CutCase{"NothingYet", {}, Cut::Kind::Incomplete, 0},
        CutCase{"PartOfTheLengthField", {0x08, 0x00, 0x00}, Cut::Kind::Incomplete, 0},
        CutCase{"PartOfTheFrame", {0x08, 0x00, 0x00, 0x00, 0x03, 'a', 'b'}, Cut::Kind::Incomplete, 8},
        CutCase{"WholeFrame", {0x08, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 0xFF}, Cut::Kind::Whole, 8},
        CutCase{"SmallestFrame", {0x05, 0x00, 0x00, 0x00, 0xFF}, Cut::Kind::Whole, 5},
        CutCase{"FirstOfTwoFrames", {0x05, 0x00, 0x00, 0x00, 0xFF, 0x06, 0x00, 0x00, 0x00, 0x01, 0xFF}, Cut::Kind::Whole, 5},
        CutCase{"LengthZero", {0x00, 0x00, 0x00, 0x00, 0xFF}, Cut::Kind::BadLength, 0},
        CutCase{"LengthWithTopBitSet", {0x09, 0x00, 0x00, 0x80}, Cut::Kind::BadLength, 0x80000009u},
        CutCase{"LengthAtTheBound", {0x00, 0x00, 0x00, 0x04}, Cut::Kind::Incomplete, 64u * 1024u * 1024u},
        CutCase{"LengthAboveTheBound", {0x01, 0x00, 0x00, 0x04}, Cut::Kind::BadLength, 64u * 1024u * 1024u + 1u},
        CutCase{"LengthOneEndsInsideTheLengthField", {0x01, 0x00, 0x00, 0x00}, Cut::Kind::BadClosingByte, 1},
        CutCase{"LengthFourEndsInsideTheLengthField", {0x04, 0x00, 0x00, 0x00, 0xFF}, Cut::Kind::BadClosingByte, 4},
        CutCase{"WrongClosingByte", {0x06, 0x00, 0x00, 0x00, 0x01, 0x00}, Cut::Kind::BadClosingByte, 6}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(FrameStreamTest, FramesOfOneReadAreCutOneAfterTheOther)
{
    // A 5-byte frame, a 7-byte frame, then the first byte of a third.
    const Bytes received{0x05, 0x00, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF, 0x09};
    size_t at = 0;
    std::vector<Bytes> bodies;
    // Cutting stops at the first cut that is not Whole, here the lone trailing byte.
    for (Cut cut = framecodec::CutFrame(received.data(), received.size()); cut.kind == Cut::Kind::Whole;
         cut = framecodec::CutFrame(received.data() + at, received.size() - at)) {
        // BodyOf strips the length field and the closing byte from the bytes of the cut.
        bodies.push_back(framecodec::BodyOf(Bytes(received.begin() + at, received.begin() + at + cut.length)));
        at += cut.length;
    }
    EXPECT_EQ(bodies, std::vector<Bytes>({{}, {0xFF, 'V'}}));
    // 5 + 7 bytes are cut.
    EXPECT_EQ(at, 12u) << "the start of the third frame waits";
}

}  // namespace
