/*
 * Feeds byte streams, split into chosen reads, to a test handler's ProcessReceiveBuffer and checks
 * the messages it queues, its error count and whether it stopped. A frame is a four-byte
 * little-endian length counting the whole frame, the message, and a closing 0xFF; the queued
 * message is everything after the length field, closing byte included. A bad length or closing
 * byte counts one error and drops the rest of that buffer, a good frame resets the count, and four
 * errors in a row stop the handler. Frames cut across reads wait for the rest.
 */
#include "shared/link/FrameCodec.h"
#include "shared/messages/MessageHandler.h"
#include "TestHandlerParts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

using framecodec::Frame;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    // Joins the parts in order.
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to)
{
    // Half-open range: byte from is kept, byte to is not.
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A frame whose closing byte is wrong.
Bytes BadFrame(const Bytes& body)
{
    // Framed as usual, then the last byte, where 0xFF is expected, is set to 0.
    Bytes frame = Frame(body);
    frame.back() = 0x00;
    return frame;
}

// kA and kB are plain messages; kC carries the word ping after 0xFF and a two-byte word length.
const Bytes kA = Frame({0x01, 'a', 'b'});
const Bytes kB = Frame({0x02, 'c'});
const Bytes kC = Frame({0xFF, 0x00, 0x04, 'p', 'i', 'n', 'g'});
// What a message holds: the frame without its length field.
Bytes Content(const Bytes& frame) { return Slice(frame, 4, frame.size()); }

struct FramingCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> messages;  // queued, in order
    int errorCount;
    bool stopped;
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

// Each case gets a fresh handler; every read goes in as one call, then all queued messages are
// taken in order, none of them internal.
TEST_P(FramingTest, QueuesWholeFramesInOrder)
{
    const FramingCase& c = GetParam();
    auto handler = MakeTestHandler(true);
    for (const auto& read : c.reads)
        handler->ProcessReceiveBuffer(read.data(), static_cast<int>(read.size()));
    std::vector<Bytes> queued;
    while (auto message = handler->TakeMessage()) {
        EXPECT_FALSE(message->Internal());
        queued.emplace_back(message->Data(), message->Data() + message->Length());
    }
    EXPECT_EQ(queued, c.messages);
    EXPECT_EQ(handler->ErrorCount(), c.errorCount);
    EXPECT_EQ(handler->Stopped(), c.stopped);
}

// Length field 0, followed by one more byte.
const Bytes kLengthZero{0x00, 0x00, 0x00, 0x00, 0xFF};
// The top byte 0x80 makes the 32-bit length negative.
const Bytes kNegative{0x09, 0x00, 0x00, 0x80, 0xFF, 'a', 'b', 'c', 0xFF};
const Bytes kTooLong{0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1

// A frame split anywhere, even inside its length field, is queued once whole; a length below five
// counts as a bad closing byte; three errors then a good frame leave the count at 0.
INSTANTIATE_TEST_SUITE_P(
    Streams, FramingTest,
    testing::Values(
        FramingCase{"OneFrame", {kA}, {Content(kA)}, 0, false},
        FramingCase{"SplitOverThreeReads", {Slice(kA, 0, 2), Slice(kA, 2, 6), Slice(kA, 6, kA.size())}, {Content(kA)}, 0, false},
        FramingCase{"TwoAndAHalfFrames",
                    {Concat({kA, kB, Slice(kC, 0, 5)}), Slice(kC, 5, kC.size())},
                    {Content(kA), Content(kB), Content(kC)}, 0, false},
        FramingCase{"HalfFrameWaits", {Concat({kA, Slice(kB, 0, 3)})}, {Content(kA)}, 0, false},
        FramingCase{"FiveByteFrame", {{0x05, 0x00, 0x00, 0x00, 0xFF}}, {{0xFF}}, 0, false},
        FramingCase{"LengthZeroDropsTheBuffer", {Concat({kLengthZero, kA})}, {}, 1, false},
        FramingCase{"NegativeLength", {kNegative}, {}, 1, false},
        FramingCase{"LengthAboveTheLimit", {Concat({kTooLong, kA})}, {}, 1, false},
        FramingCase{"LengthBelowFiveIsABadClosingByte", {{0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF}}, {}, 1, false},
        FramingCase{"BadClosingByteDropsTheFollowingFrames", {Concat({BadFrame({0x01}), kA})}, {}, 1, false},
        FramingCase{"ThreeBadThenGood",
                    {BadFrame({0x01}), kLengthZero, BadFrame({0x02, 0x03}), kA}, {Content(kA)}, 0, false},
        FramingCase{"FourBadStopTheDaemon",
                    {BadFrame({0x01}), kLengthZero, BadFrame({0x02}), BadFrame({0x03})}, {}, 4, true},
        FramingCase{"GoodFrameResetsTheCount",
                    {BadFrame({0x01}), kLengthZero, BadFrame({0x02}), kB, BadFrame({0x03})}, {Content(kB)}, 1, false},
        FramingCase{"IncompleteLengthFieldWaits", {Slice(kA, 0, 3), Slice(kA, 3, kA.size())}, {Content(kA)}, 0, false}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// A 300000-byte message after kB arrives in 1024-byte reads; both are queued and the large one
// comes out intact, byte for byte.
TEST(FramingLargeFrameTest, FrameAssembledFromManySmallReads)
{
    Bytes body(300000);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i * 7);
    body[0] = 0x03;
    const Bytes frame = Concat({kB, Frame(body)});
    auto handler = MakeTestHandler(true);
    for (size_t at = 0; at < frame.size(); at += 1024) {
        const size_t end = std::min(frame.size(), at + 1024);
        handler->ProcessReceiveBuffer(frame.data() + at, static_cast<int>(end - at));
    }
    auto first = handler->TakeMessage();
    auto second = handler->TakeMessage();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Bytes(second->Data(), second->Data() + second->Length()), Content(Frame(body)));
    EXPECT_FALSE(handler->TakeMessage());
}

// Internal commands arrive framed; the handler drops the four length bytes and marks the message
// internal, unlike received frames.
TEST(InternalCommandTest, DropsTheLengthFieldAndMarksTheMessageInternal)
{
    auto handler = MakeTestHandler(false);
    const Bytes frame = Frame({0x00, 0x41});
    handler->AddInternalCommand(frame.data(), static_cast<int>(frame.size()));
    const auto message = handler->TakeMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->Internal());
    EXPECT_EQ(Bytes(message->Data(), message->Data() + message->Length()), Content(frame));
}

}  // namespace
