/*
 * Tests the envelope for packets on the cutter link, checked against an OpenSSL AES-ECB reference.
 * Pad copies a packet into a whole number of 16-byte blocks with at least one byte to spare. Seal
 * prefixes one length byte to the ECB ciphertext of that block, and Open reverses it. SealInto and
 * OpenInto do the same work in the caller's buffers. Each form refuses, with an empty result or 0,
 * an input it cannot represent.
 */
#include "shared/security/CutterPacketEnvelope.h"

#include "OpenSslReference.h"
#include "shared/security/Crypto.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a test packet of at least one byte whose bytes count upward from 0x81, wrapping as
// uint8_t. The first byte is then overwritten with length - 1, the count that Open reads back;
// Counting(3) gives {2, 0x82, 0x83}.
Bytes Counting(size_t length)
{
    Bytes packet(length);
    std::iota(packet.begin(), packet.end(), uint8_t{0x81});
    packet[0] = static_cast<uint8_t>(length - 1);
    return packet;
}

TEST(CutterPacketEnvelopeTest, FourteenBytePacketFillsOneBlockWithItsChecksum)
{
    const Bytes packet = Counting(14);
    const auto block = CutterPacketEnvelope::Pad(packet.data(), 14);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), 16u);
    EXPECT_EQ(Bytes(block->begin(), block->begin() + 14), packet);
    EXPECT_EQ((*block)[14], 0);
    // The last byte is the low byte of the packet's sum: for Counting(14), 13 + (0x82 + … + 0x8E)
    // = 1781, and 1781 mod 256 = 245 (0xF5).
    EXPECT_EQ((*block)[15], static_cast<uint8_t>(std::accumulate(packet.begin(), packet.end(), 0u)));
}

TEST(CutterPacketEnvelopeTest, SizesGrowByAtLeastOneByteUpToTheLengthByteLimit)
{
    const struct {
        int length;
        // The block is the next multiple of 16 above the length, so 15 needs 16 but 16 needs 32.
        // At 239 the block is 240; 240 would need 256, which no longer fits the length byte, so it
        // is refused, as is 0.
        size_t size;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {31, 32}, {239, 240}};
    for (const auto& c : cases) {
        const Bytes packet = Counting(static_cast<size_t>(c.length));
        const auto block = CutterPacketEnvelope::Pad(packet.data(), c.length);
        ASSERT_TRUE(block) << c.length;
        EXPECT_EQ(block->size(), c.size) << c.length;
    }
    const Bytes tooLong(240, 1);
    EXPECT_FALSE(CutterPacketEnvelope::Pad(tooLong.data(), 240));
    EXPECT_FALSE(CutterPacketEnvelope::Pad(tooLong.data(), 0));
}

TEST(CutterPacketEnvelopeTest, SealedFrameIsTheLengthByteAndTheAesEcbOfTheBlock)
{
    const Bytes key = reference::RandomBytes(32);
    Crypto crypto;
    crypto.CreateECBKey(key.data());
    const Bytes packet = Counting(16);
    const auto frame = CutterPacketEnvelope::Seal(crypto, packet.data(), 16);
    ASSERT_TRUE(frame);
    const auto block = CutterPacketEnvelope::Pad(packet.data(), 16);
    // Brace initialisation gives a one-element vector holding the length byte 32 (the 16-byte
    // packet pads to 32), not 32 zero bytes.
    Bytes expected{32};
    const Bytes cipher = reference::AesEcbEncrypt(key, *block);
    expected.insert(expected.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(*frame, expected);

    // The machine's answers come in the same form.
    const auto opened = CutterPacketEnvelope::Open(crypto, frame->data(), static_cast<int>(frame->size()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, packet);
}

TEST(CutterPacketEnvelopeTest, AnswerWhoseCountRunsPastTheBlockIsNotOpened)
{
    const Bytes key = reference::RandomBytes(32);
    Crypto crypto;
    crypto.CreateECBKey(key.data());
    // The block claims 40 bytes in a 16-byte block, so Open must reject the count rather than read
    // past the block.
    Bytes block(16, 0);
    block[0] = 40;
    // Again a one-element vector: the length byte 16.
    Bytes frame{16};
    const Bytes cipher = reference::AesEcbEncrypt(key, block);
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    EXPECT_FALSE(CutterPacketEnvelope::Open(crypto, frame.data(), static_cast<int>(frame.size())));
    // A ciphertext of no whole block.
    EXPECT_FALSE(CutterPacketEnvelope::Open(crypto, frame.data(), 10));
}

// The cutting thread's forms write into the caller's buffers: the longest packet fills them, a new
// link key takes effect at once, and an answer longer than the buffer is refused, not written past.
TEST(CutterPacketEnvelopeTest, InPlaceFormsMatchTheReferenceAndStayInTheirBuffers)
{
    Crypto crypto;
    for (const int length : {14, CutterPacketEnvelope::kLongestPacket}) {
        // Each round installs a fresh key: a kept key schedule must follow it.
        const Bytes key = reference::RandomBytes(32);
        crypto.CreateECBKey(key.data());
        const Bytes packet = Counting(static_cast<size_t>(length));
        // One sentinel byte past the longest frame shows whether SealInto wrote beyond its bound.
        unsigned char frame[CutterPacketEnvelope::kLongestFrame + 1];
        frame[CutterPacketEnvelope::kLongestFrame] = 0xA5;
        const int size = CutterPacketEnvelope::SealInto(crypto, packet.data(), length, frame);
        const auto block = CutterPacketEnvelope::Pad(packet.data(), length);
        ASSERT_TRUE(block);
        Bytes expected{static_cast<uint8_t>(block->size())};
        const Bytes cipher = reference::AesEcbEncrypt(key, *block);
        expected.insert(expected.end(), cipher.begin(), cipher.end());
        ASSERT_EQ(Bytes(frame, frame + size), expected) << length;
        EXPECT_EQ(frame[CutterPacketEnvelope::kLongestFrame], 0xA5) << length;

        // 256 bytes is room for any opened packet.
        unsigned char opened[256];
        EXPECT_EQ(CutterPacketEnvelope::OpenInto(crypto, frame, size, opened, sizeof(opened)), length) << length;
        EXPECT_EQ(Bytes(opened, opened + length), packet) << length;
        // A capacity two short of the frame is refused with 0 even for the 14-byte packet (frame
        // 17, capacity 15), where the packet alone would fit.
        EXPECT_EQ(CutterPacketEnvelope::OpenInto(crypto, frame, size, opened, size - 2), 0) << length;
        // Ten bytes is no whole 16-byte block.
        EXPECT_EQ(CutterPacketEnvelope::OpenInto(crypto, frame, 10, opened, sizeof(opened)), 0) << length;
    }
    const Bytes tooLong(CutterPacketEnvelope::kLongestPacket + 1, 1);
    unsigned char frame[CutterPacketEnvelope::kLongestFrame];
    EXPECT_EQ(CutterPacketEnvelope::SealInto(crypto, tooLong.data(), static_cast<int>(tooLong.size()), frame), 0);
    // A Crypto with no ECB key installed refuses sealing even a 14-byte packet that would fit.
    Crypto keyless;
    EXPECT_EQ(CutterPacketEnvelope::SealInto(keyless, tooLong.data(), 14, frame), 0);
}

}  // namespace
