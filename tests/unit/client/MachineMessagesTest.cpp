/*
 * Checks that MachineMessages builds each outgoing body byte for byte. A draw or firmware body is
 * two leading bytes, a four-byte little-endian length, then the payload. Pause, resume, stop and
 * the firmware lock messages are fixed byte strings. The builders that take a payload give nothing
 * back once that payload reaches kMaxBodyLength.
 */
#include "ClientFraming.h"
#include "MachineMessages.h"

#include <gtest/gtest.h>

namespace {

using Bytes = MachineMessages::Bytes;

TEST(MachineMessages, DrawCarriesLengthAndTextAfterTheDrawByte)
{
    const auto body = MachineMessages::Draw("M 1 2 L 3 4");
    ASSERT_TRUE(body);
    // The 11 after 0x00, 0x40 is the length of the eleven-character text.
    const Bytes expected = {0x00, 0x40, 11, 0, 0, 0, 'M', ' ', '1', ' ', '2', ' ', 'L', ' ', '3', ' ', '4'};
    EXPECT_EQ(*body, expected);
    // The whole frame for device 3: length, index, draw message, closing byte.
    const Bytes frame = clientframing::Frame(clientframing::DeviceBody(3, *body));
    // The frame is 23 bytes in all (4 length, 1 index, 17 body, closing 0xFF), which is the 0x17
    // in the leading length field.
    EXPECT_EQ(clientframing::Hex(frame),
              "17 00 00 00 03 00 40 0b 00 00 00 4d 20 31 20 32 20 4c 20 33 20 34 ff");
}

TEST(MachineMessages, LengthFieldIsLittleEndianOverAllFourBytes)
{
    // 0x010203 characters must show up in the length field lowest byte first, as 03 02 01 00.
    const auto body = MachineMessages::Draw(std::string(0x010203, 'L'));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)[2], 0x03);
    EXPECT_EQ((*body)[3], 0x02);
    EXPECT_EQ((*body)[4], 0x01);
    EXPECT_EQ((*body)[5], 0x00);
    EXPECT_EQ(body->size(), 6u + 0x010203);
}

TEST(MachineMessages, BodiesTheBridgeWouldRefuseAreNotBuilt)
{
    // A payload of exactly kMaxBodyLength bytes already yields nothing, for text and for firmware
    // alike.
    EXPECT_FALSE(MachineMessages::Draw(std::string(MachineMessages::kMaxBodyLength, 'M')));
    EXPECT_FALSE(MachineMessages::FirmwareImage(Bytes(MachineMessages::kMaxBodyLength)));
}

TEST(MachineMessages, FixedMessages)
{
    const struct {
        Bytes built, expected;
    } cases[] = {
        {MachineMessages::Pause(), {0x04, 0x66, 0x00, 0x00, 0x00}},
        {MachineMessages::Resume(), {0x04, 0x67, 0x00, 0x00, 0x00}},
        {MachineMessages::Stop(), {0x04, 0x22, 0x00, 0x00, 0x00}},
        {MachineMessages::FirmwareLock(), {0x01, 0xEE}},
        {MachineMessages::FirmwareUnlock(true), {0x01, 0xEF, 0x01}},
        {MachineMessages::FirmwareUnlock(false), {0x01, 0xEF, 0x00}},
        {*MachineMessages::FirmwareImage({'B', 0x00, 0x01, 0x09}), {0x00, 0x55, 4, 0, 0, 0, 'B', 0x00, 0x01, 0x09}},
    };
    // Comparing hex strings makes a mismatch print as readable bytes.
    for (const auto& c : cases)
        EXPECT_EQ(clientframing::Hex(c.built), clientframing::Hex(c.expected));
}

}  // namespace
