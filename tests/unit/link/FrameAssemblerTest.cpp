// The framer of the client link on its own: however the stream is cut into reads, it hands out the
// same frames, takes exactly the bytes up to the end of each frame or fault, and assembles each
// frame in one buffer of the frame's size.
#include "shared/link/FrameAssembler.h"
#include "shared/link/FrameCodec.h"
#include "shared/link/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using framecodec::Bytes;
using framecodec::Frame;
using Outcome = FrameAssembler::Outcome;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The whole frame the assembler holds, taken out of it.
Bytes Taken(FrameAssembler& assembler)
{
    const FrameBytes frame = assembler.TakeFrame();
    return Bytes(frame.begin(), frame.end());
}

// What the assembler made of a stream: the frames in order (without their length fields), then
// the fault that ended it, if any, and how many bytes of the stream it took in all.
struct Result {
    std::vector<Bytes> frames;
    Outcome fault = Outcome::NeedMore;
    size_t consumed = 0;
};

// How the reader hands the assembler its bytes: always by Append, or, once a frame's length is
// known, by reading straight into the frame's free tail (as the client link does for large frames)
// and reporting them with Landed.
enum class Reading { Appended, IntoFreeTail };

// Feeds the stream in reads that end at the given offsets (and at its end), as the handler does:
// whole frames are taken as they come, and a fault ends the stream. A read into the free tail takes
// no more than the frame lacks.
Result Assemble(const Bytes& stream, const std::vector<size_t>& cuts, Reading reading = Reading::Appended)
{
    FrameAssembler assembler;
    Result result;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    size_t at = 0;
    for (const size_t end : ends) {
        while (at < end) {
            const FrameAssembler::Room tail = assembler.FreeTail();
            FrameAssembler::Step step{Outcome::NeedMore, 0, 0};
            if (reading == Reading::IntoFreeTail && tail.length > 0) {
                const size_t count = std::min(tail.length, end - at);
                std::copy_n(stream.data() + at, count, tail.data);
                step = assembler.Landed(count);
                EXPECT_EQ(step.consumed, count);
            } else {
                step = assembler.Append(stream.data() + at, end - at);
            }
            at += step.consumed;
            result.consumed = at;
            if (step.outcome == Outcome::Whole) {
                result.frames.push_back(Taken(assembler));
            } else if (step.outcome != Outcome::NeedMore) {
                result.fault = step.outcome;
                return result;
            } else if (reading == Reading::Appended) {
                EXPECT_EQ(at, end) << "more is needed only once the read is used up";
            }
        }
    }
    return result;
}

const char* NameOf(Reading reading)
{
    return reading == Reading::Appended ? "Appended" : "IntoFreeTail";
}

Bytes Content(const Bytes& frame)
{
    return Bytes(frame.begin() + framecodec::kLengthFieldSize, frame.end());
}

const Bytes kA = Frame({0x01, 'a', 'b'});
const Bytes kB = Frame({0xFF, 0x00, 0x04, 'p', 'i', 'n', 'g'});
const Bytes kSmallest{0x05, 0x00, 0x00, 0x00, 0xFF};

class FrameAssemblerReadingTest : public testing::TestWithParam<Reading> {};

// Every way of cutting three frames into two or three reads gives the same three frames.
TEST_P(FrameAssemblerReadingTest, SplitAtEveryByteBoundaryGivesTheSameFrames)
{
    const Bytes stream = Concat({kA, kSmallest, kB});
    const std::vector<Bytes> expected{Content(kA), Content(kSmallest), Content(kB)};
    for (size_t first = 0; first <= stream.size(); ++first) {
        for (size_t second = first; second <= stream.size(); ++second) {
            const Result result = Assemble(stream, {first, second}, GetParam());
            EXPECT_EQ(result.frames, expected) << "reads end at " << first << " and " << second;
            EXPECT_EQ(result.fault, Outcome::NeedMore);
        }
    }
}

TEST_P(FrameAssemblerReadingTest, OneByteAtATime)
{
    const Bytes stream = Concat({kB, kA});
    std::vector<size_t> cuts;
    for (size_t at = 1; at < stream.size(); ++at)
        cuts.push_back(at);
    EXPECT_EQ(Assemble(stream, cuts, GetParam()).frames, (std::vector<Bytes>{Content(kB), Content(kA)}));
}

INSTANTIATE_TEST_SUITE_P(Readings, FrameAssemblerReadingTest,
                         testing::Values(Reading::Appended, Reading::IntoFreeTail),
                         [](const testing::TestParamInfo<Reading>& info) { return NameOf(info.param); });

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
    Outcome fault;
    // Bytes taken: up to the end of the last frame, or up to the end of the fault.
    size_t consumed;
};

class FrameAssemblerStreamTest : public testing::TestWithParam<std::tuple<StreamCase, Reading>> {};

// In one read, or with each frame's body read into the frame itself: the same frames, fault and
// bytes taken.
TEST_P(FrameAssemblerStreamTest, InOneRead)
{
    const StreamCase& c = std::get<0>(GetParam());
    const Result result = Assemble(c.stream, {}, std::get<1>(GetParam()));
    EXPECT_EQ(result.frames, c.frames);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.consumed, c.consumed);
}

const Bytes kLengthZero{0x00, 0x00, 0x00, 0x00};
const Bytes kTopBitSet{0x09, 0x00, 0x00, 0x80};
const Bytes kAboveTheBound{0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1
const Bytes kAtTheBound{0x00, 0x00, 0x00, 0x04};     // 64 MiB

Bytes WithClosingByte(Bytes frame, unsigned char closing)
{
    frame.back() = closing;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameAssemblerStreamTest,
    testing::Combine(testing::Values(
        StreamCase{"SeveralFrames", Concat({kA, kB, kSmallest}), {Content(kA), Content(kB), Content(kSmallest)},
                   Outcome::NeedMore, kA.size() + kB.size() + kSmallest.size()},
        StreamCase{"FrameAndAHalf", Concat({kA, Bytes(kB.begin(), kB.begin() + 6)}), {Content(kA)}, Outcome::NeedMore,
                   kA.size() + 6},
        StreamCase{"LengthZero", Concat({kA, kLengthZero, kB}), {Content(kA)}, Outcome::BadLength, kA.size() + 4},
        StreamCase{"LengthWithTopBitSet", Concat({kTopBitSet, kB}), {}, Outcome::BadLength, 4},
        StreamCase{"LengthAboveTheBound", Concat({kAboveTheBound, kB}), {}, Outcome::BadLength, 4},
        StreamCase{"LengthAtTheBoundWaits", Concat({kAtTheBound, kB}), {}, Outcome::NeedMore, 4 + kB.size()},
        StreamCase{"LengthOneEndsInsideTheLengthField", Concat({{0x01, 0x00, 0x00, 0x00}, kA}), {},
                   Outcome::BadClosingByte, 4},
        StreamCase{"LengthFourEndsInsideTheLengthField", Concat({{0x04, 0x00, 0x00, 0x00}, kA}), {},
                   Outcome::BadClosingByte, 4},
        StreamCase{"WrongClosingByte", Concat({kA, WithClosingByte(kB, 0x00), kA}), {Content(kA)},
                   Outcome::BadClosingByte, kA.size() + kB.size()}),
                     testing::Values(Reading::Appended, Reading::IntoFreeTail)),
    [](const testing::TestParamInfo<std::tuple<StreamCase, Reading>>& info) {
        return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
    });

TEST(FrameAssemblerTest, AFaultDropsTheFrameAndTheNextStartsAfresh)
{
    FrameAssembler assembler;
    const Bytes bad = WithClosingByte(kA, 0x00);
    ASSERT_EQ(assembler.Append(bad.data(), bad.size()).outcome, Outcome::BadClosingByte);
    EXPECT_EQ(assembler.FrameLength(), 0u);
    const auto step = assembler.Append(kB.data(), kB.size());
    ASSERT_EQ(step.outcome, Outcome::Whole);
    EXPECT_EQ(Taken(assembler), Content(kB));
}

TEST(FrameAssemblerTest, ResetDropsAFrameInAssembly)
{
    FrameAssembler assembler;
    ASSERT_EQ(assembler.Append(kA.data(), kA.size() - 1).outcome, Outcome::NeedMore);
    EXPECT_EQ(assembler.FrameLength(), kA.size());
    assembler.Reset();
    EXPECT_EQ(assembler.FrameLength(), 0u);
    ASSERT_EQ(assembler.Append(kB.data(), kB.size()).outcome, Outcome::Whole);
    EXPECT_EQ(Taken(assembler), Content(kB));
}

TEST(FrameAssemblerTest, AWholeFrameNotYetTakenHoldsBackTheNext)
{
    FrameAssembler assembler;
    const Bytes stream = Concat({kA, kB});
    const auto first = assembler.Append(stream.data(), stream.size());
    ASSERT_EQ(first.outcome, Outcome::Whole);
    ASSERT_EQ(first.consumed, kA.size());
    const auto again = assembler.Append(stream.data() + first.consumed, stream.size() - first.consumed);
    EXPECT_EQ(again.outcome, Outcome::Whole);
    EXPECT_EQ(again.consumed, 0u);
    EXPECT_EQ(Taken(assembler), Content(kA));
    EXPECT_TRUE(assembler.TakeFrame().empty()) << "a frame is handed out once";
}

// The free tail is the exact room the frame still lacks, and only while its length is known and it
// is not yet whole; a reader that reports more than it was offered cannot push the frame past its
// end.
TEST(FrameAssemblerTest, TheFreeTailIsTheRoomTheFrameStillLacks)
{
    FrameAssembler assembler;
    ASSERT_EQ(assembler.Append(kB.data(), 3).outcome, Outcome::NeedMore);
    EXPECT_EQ(assembler.FreeTail().length, 0u) << "the length field is incomplete";

    ASSERT_EQ(assembler.Append(kB.data() + 3, 3).outcome, Outcome::NeedMore);
    const FrameAssembler::Room tail = assembler.FreeTail();
    ASSERT_NE(tail.data, nullptr);
    ASSERT_EQ(tail.length, kB.size() - 6);

    Bytes rest(kB.begin() + 6, kB.end());
    std::copy(rest.begin(), rest.end(), tail.data);
    const auto step = assembler.Landed(tail.length + 100);
    EXPECT_EQ(step.outcome, Outcome::Whole);
    EXPECT_EQ(step.consumed, tail.length);
    EXPECT_EQ(assembler.FreeTail().length, 0u) << "a whole frame takes nothing more";
    EXPECT_EQ(assembler.Landed(5).consumed, 0u);
    EXPECT_EQ(Taken(assembler), Content(kB));
    EXPECT_EQ(assembler.FreeTail().length, 0u) << "the next frame's length is not known yet";
}

// A frame of several reads is assembled in one buffer of exactly its size (no doubling as it
// grows), and that buffer becomes the message: below a MiB from the heap, above in a mapping of
// its own.
TEST(FrameAssemblerTest, ALargeFrameIsAssembledInOneBufferThatBecomesTheMessage)
{
    for (const size_t bodyLength : {size_t{300000}, size_t{3u << 20} + 5}) {
        SCOPED_TRACE(bodyLength);
        Bytes body(bodyLength);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<unsigned char>(i % 251);
        const Bytes frame = Frame(body);
        FrameAssembler assembler;
        constexpr size_t kRead = 64 * 1024;
        FrameAssembler::Step step{Outcome::NeedMore, 0, 0};
        for (size_t at = 0; at < frame.size(); at += kRead)
            step = assembler.Append(frame.data() + at, std::min(kRead, frame.size() - at));
        ASSERT_EQ(step.outcome, Outcome::Whole);
        EXPECT_EQ(step.frameLength, frame.size());

        FrameBytes assembled = assembler.TakeFrame();
        EXPECT_EQ(assembled.capacity(), frame.size() - framecodec::kLengthFieldSize);
        const unsigned char* bytes = assembled.data();
        const Message message(std::move(assembled), false);
        EXPECT_EQ(message.Data(), bytes) << "the message holds the assembled buffer itself";
        EXPECT_EQ(Bytes(message.Data(), message.Data() + message.Length()), Content(frame));
    }
}

}  // namespace
