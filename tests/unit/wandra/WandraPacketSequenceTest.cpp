#include "shared/families/wandra/WandraPacketSequence.h"

#include <gtest/gtest.h>

namespace {

WandraPacket DataAt(uint32_t offset)
{
    WandraPacket packet;
    packet[0] = WandraPacket::kMoreFlag | WandraPacket::kOffsetFlag | WandraPacket::kCountMask;
    for (int i = 0; i < 4; ++i)
        packet[1 + i] = static_cast<unsigned char>(offset >> (8 * i));
    return packet;
}

constexpr uint32_t kPayload = WandraPacket::kMaxPayload - 4;
constexpr int kGapsAllowed = 256;

// After a hole, the packets still in flight arrive out of order and must not each ask again. Where
// packets can be lost again (HID), once more of them came than can be in flight, the request or its
// answer was lost and one more ask goes out, still from the hole; on a byte stream (0) never.
TEST(WandraPacketSequenceTest, AsksAgainFromTheHoleOnlyAfterMoreStalePacketsThanCanBeInFlight)
{
    for (const int allowed : {kGapsAllowed, 0}) {
        SCOPED_TRACE(allowed);
        WandraPacketSequence sequence;
        sequence.Start(allowed);
        ASSERT_EQ(sequence.Check(DataAt(0), true), WandraPacketSequence::Verdict::Accept);
        const uint32_t hole = kPayload;
        uint32_t next = 2 * kPayload;
        ASSERT_EQ(sequence.Check(DataAt(next), true), WandraPacketSequence::Verdict::Gap);
        ASSERT_EQ(sequence.ClaimResume(), std::optional<int32_t>(hole));
        for (int stale = 1; stale < kGapsAllowed; ++stale) {
            next += kPayload;
            ASSERT_EQ(sequence.Check(DataAt(next), true), WandraPacketSequence::Verdict::Gap);
            ASSERT_EQ(sequence.ClaimResume(), std::nullopt) << stale;
        }
        ASSERT_EQ(sequence.Check(DataAt(next + kPayload), true), WandraPacketSequence::Verdict::Gap);
        EXPECT_EQ(sequence.ClaimResume(), allowed > 0 ? std::optional<int32_t>(hole) : std::nullopt);
        // The resent packet closes the hole and the sequence goes on from it.
        EXPECT_EQ(sequence.Check(DataAt(hole), true), WandraPacketSequence::Verdict::Accept);
        EXPECT_EQ(sequence.Check(DataAt(hole + kPayload), true), WandraPacketSequence::Verdict::Accept);
    }
}

// A device asked to resend twice sends the same stretch twice: what is taken already is dropped
// without a new request, and the file goes on where it stands.
TEST(WandraPacketSequenceTest, APacketFromBeforeTheExpectedOffsetIsADuplicate)
{
    WandraPacketSequence sequence;
    sequence.Start();
    for (uint32_t at = 0; at < 4 * kPayload; at += kPayload)
        ASSERT_EQ(sequence.Check(DataAt(at), true), WandraPacketSequence::Verdict::Accept);
    EXPECT_EQ(sequence.Check(DataAt(kPayload), true), WandraPacketSequence::Verdict::Duplicate);
    EXPECT_EQ(sequence.Check(DataAt(0), true), WandraPacketSequence::Verdict::Duplicate);
    EXPECT_EQ(sequence.Check(DataAt(4 * kPayload), true), WandraPacketSequence::Verdict::Accept);
}

// Offsets are 32-bit counts on the wire: a stretch that crosses the top of the signed range goes
// on at the machine's next offset, and a hole after it is asked for at that offset.
TEST(WandraPacketSequenceTest, OffsetsGoOnAcrossTheTopOfTheSignedRange)
{
    for (const uint32_t first : {0x7FFFFFFFu, 0x80000000u - kPayload + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        WandraPacketSequence sequence;
        sequence.Start();
        ASSERT_EQ(sequence.Check(DataAt(first), false), WandraPacketSequence::Verdict::Accept);
        const uint32_t next = first + kPayload;
        ASSERT_EQ(sequence.Check(DataAt(next), true), WandraPacketSequence::Verdict::Accept);
        ASSERT_EQ(sequence.Check(DataAt(next + 2 * kPayload), true), WandraPacketSequence::Verdict::Gap);
        EXPECT_EQ(sequence.ClaimResume(), std::optional<int32_t>(static_cast<int32_t>(next + kPayload)));
    }
}

}  // namespace
