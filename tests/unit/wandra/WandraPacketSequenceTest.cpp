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

// After a hole, the packets a host and a device still hold in flight arrive out of order and
// must not each ask again; once more of them came than can be in flight, the request or its
// answer was lost and one more ask goes out, still from the hole.
TEST(WandraPacketSequenceTest, AsksAgainFromTheHoleOnlyAfterMoreStalePacketsThanCanBeInFlight)
{
    WandraPacketSequence sequence;
    sequence.Start();
    ASSERT_EQ(sequence.Check(DataAt(0), true), WandraPacketSequence::Verdict::Accept);
    const uint32_t hole = kPayload;
    uint32_t next = 2 * kPayload;
    ASSERT_EQ(sequence.Check(DataAt(next), true), WandraPacketSequence::Verdict::Gap);
    ASSERT_EQ(sequence.ClaimResume(), std::optional<int32_t>(hole));
    for (int stale = 1; stale < WandraPacketSequence::kGapsBeforeAnotherResume; ++stale) {
        next += kPayload;
        ASSERT_EQ(sequence.Check(DataAt(next), true), WandraPacketSequence::Verdict::Gap);
        ASSERT_EQ(sequence.ClaimResume(), std::nullopt) << stale;
    }
    ASSERT_EQ(sequence.Check(DataAt(next + kPayload), true), WandraPacketSequence::Verdict::Gap);
    EXPECT_EQ(sequence.ClaimResume(), std::optional<int32_t>(hole));
    // The resent packet closes the hole and the sequence goes on from it.
    EXPECT_EQ(sequence.Check(DataAt(hole), true), WandraPacketSequence::Verdict::Accept);
    EXPECT_EQ(sequence.Check(DataAt(hole + kPayload), true), WandraPacketSequence::Verdict::Accept);
}

}  // namespace
