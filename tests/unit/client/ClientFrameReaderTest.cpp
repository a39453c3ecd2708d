/*
 * Feeds a FrameReader each table case's reads one by one and drains Next after every Append. It
 * then compares the frames handed out and the bytes still buffered.
 */
#include "ClientFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using clientframing::Bytes;

struct ReaderCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> frames;  // what Next hands out, in order
    size_t buffered;            // what waits afterwards
};

class ClientFrameReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ClientFrameReaderTest, HandsOutWholeFramesAndFaultsAsTheyStand)
{
    const ReaderCase& c = GetParam();
    clientframing::FrameReader reader;
    std::vector<Bytes> frames;
    for (const Bytes& read : c.reads) {
        reader.Append(read.data(), read.size());
        while (auto frame = reader.Next())
            frames.push_back(*frame);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(reader.Buffered(), c.buffered);
}

// The table's frames lead with a four-byte length counting the whole frame and end in 0xFF: kPong
// is 7 bytes led by 7, and kEmpty is 5 bytes led by 5.
const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
const Bytes kEmpty{0x05, 0x00, 0x00, 0x00, 0xFF};

// A head that cannot start a frame (length zero, below five or above the bound) is handed out
// alone as its four bytes, and the rest stays; LengthBelowFiveIsHandedOutAlone leaves its 0xFF, so
// one byte is buffered. A right length with a wrong closing byte comes out whole, and
// PartialFrameWaits keeps its three trailing bytes.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClientFrameReaderTest,
    testing::Values(
        ReaderCase{"TwoFramesInOneRead", {{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF, 0x05, 0x00, 0x00, 0x00, 0xFF}}, {kPong, kEmpty}, 0},
        ReaderCase{"FrameOverThreeReads", {{0x07, 0x00}, {0x00, 0x00, 0xFF}, {'V', 0xFF}}, {kPong}, 0},
        ReaderCase{"PartialFrameWaits", {{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF, 0x07, 0x00, 0x00}}, {kPong}, 3},
        ReaderCase{"LengthZeroIsHandedOutAlone", {{0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFF}},
                   {{0x00, 0x00, 0x00, 0x00}, kEmpty}, 0},
        ReaderCase{"LengthBelowFiveIsHandedOutAlone", {{0x03, 0x00, 0x00, 0x00, 0xFF}}, {{0x03, 0x00, 0x00, 0x00}}, 1},
        ReaderCase{"WrongClosingByteIsHandedOutWhole", {{0x06, 0x00, 0x00, 0x00, 0x01, 0x00}},
                   {{0x06, 0x00, 0x00, 0x00, 0x01, 0x00}}, 0},
        ReaderCase{"LengthAboveTheBoundIsHandedOutAlone", {{0x01, 0x00, 0x00, 0x04, 0xFF}}, {{0x01, 0x00, 0x00, 0x04}}, 1}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
