/*
 * Pins how a BufferSegment tracks a read position over its bytes: what IncrementSegmentPtr
 * ignores, how CoalesceSegments appends, and how FreeUsedSegment drops the consumed prefix.
 */
#include "shared/link/BufferSegment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::shared_ptr<BufferSegment> Segment(const std::string& text)
{
    return std::make_shared<BufferSegment>(reinterpret_cast<const unsigned char*>(text.data()),
                                           static_cast<int>(text.size()));
}

// Unconsumed bytes are SegmentLen bytes from SegmentPtr.
std::string Unconsumed(BufferSegment& segment)
{
    return std::string(reinterpret_cast<const char*>(segment.SegmentPtr()), static_cast<size_t>(segment.SegmentLen()));
}

TEST(BufferSegmentTest, ConsumesOnlyStrictlyLessThanWhatIsLeft)
{
    auto segment = Segment("abcdef");
    // Zero, a negative count and the whole remaining six are all ignored.
    segment->IncrementSegmentPtr(0);
    segment->IncrementSegmentPtr(-1);
    segment->IncrementSegmentPtr(6);
    EXPECT_EQ(Unconsumed(*segment), "abcdef");
    // 5 of the 6 left is taken, leaving "f".
    segment->IncrementSegmentPtr(5);
    EXPECT_EQ(Unconsumed(*segment), "f");
    // 1 of the 1 left is not strictly less, so "f" stays.
    segment->IncrementSegmentPtr(1);
    EXPECT_EQ(Unconsumed(*segment), "f");
}

TEST(BufferSegmentTest, CoalesceAppendsAllOfTheOtherAfterTheUnconsumedBytes)
{
    auto segment = Segment("abcd");
    segment->IncrementSegmentPtr(2);
    auto other = Segment("xyz");
    other->IncrementSegmentPtr(1);  // the whole of the other's buffer is appended regardless
    // "cd" is left of segment, and all of "xyz" follows it: "cdxyz".
    segment->CoalesceSegments(other);
    EXPECT_EQ(Unconsumed(*segment), "cdxyz");

    // A segment over no buffer can still take bytes.
    auto empty = std::make_shared<BufferSegment>(nullptr, 0);
    empty->CoalesceSegments(Segment("12"));
    EXPECT_EQ(Unconsumed(*empty), "12");
}

TEST(BufferSegmentTest, FreeUsedSegmentKeepsTheUnconsumedBytes)
{
    auto segment = Segment("header-payload");
    segment->IncrementSegmentPtr(7);
    // Dropping "header-" must keep "payload" readable and appendable.
    segment->FreeUsedSegment();
    EXPECT_EQ(Unconsumed(*segment), "payload");
    segment->CoalesceSegments(Segment("!"));
    EXPECT_EQ(Unconsumed(*segment), "payload!");
}

}  // namespace
