/*
 * Checks that WandraFileGet stores only the data bytes a device announced, even when the quoted
 * name and size header is split across packets. Each case feeds its packets to Take in order. The
 * last result must say no more is coming and that the get is complete. The file read back must
 * then match the expected bytes exactly.
 */
#include "shared/families/wandra/WandraFileGet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A device data packet with an offset: its flags, the offset and the payload.
WandraPacket DataPacket(uint32_t offset, const std::string& payload, bool more)
{
    // Byte 0 ORs the more flag, the offset flag 0x40 and the count of offset plus payload bytes,
    // so a payload must stay at 59 bytes or fewer to keep the count out of the flag bits. The
    // offset follows, lowest byte first.
    Bytes bytes{static_cast<unsigned char>((more ? 0x80 : 0x00) | 0x40 | (payload.size() + 4))};
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<unsigned char>(offset >> shift));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return WandraPacket(bytes.data(), static_cast<int>(bytes.size()));
}

struct GetCase {
    const char* name;
    std::vector<WandraPacket> packets;
    std::string stored;
};

std::ostream& operator<<(std::ostream& out, const GetCase& c) { return out << c.name; }

class WandraFileGetTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(WandraFileGetTest, StoresTheFileDataUpToTheAnnouncedSize)
{
    const std::string path = "/tmp/zerith-wandra-get-" + std::to_string(::getpid());
    WandraFileGet get;
    ASSERT_TRUE(get.Open(path));
    WandraFileGet::Taken taken;
    for (const WandraPacket& packet : GetParam().packets)
        taken = get.Take(packet);
    EXPECT_FALSE(taken.more);
    EXPECT_TRUE(taken.complete);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), GetParam().stored);
    ::unlink(path.c_str());
}

// Each offset counts every byte sent before it, header included. "a.svg",6,abc is 13 bytes, so the
// next packet starts at 13; in beyond_announced the first payload is 18 bytes.
INSTANTIATE_TEST_SUITE_P(
    Gets, WandraFileGetTest,
    ::testing::Values(
        GetCase{"exact", {DataPacket(0, "\"a.svg\",6,abc", true), DataPacket(13, "def", false)}, "abcdef"},
        GetCase{"header_split", {DataPacket(0, "\"a.svg\",", true), DataPacket(8, "3,xyz", false)}, "xyz"},
        // A device that sends more than it announced: the excess is not stored.
        GetCase{"beyond_announced", {DataPacket(0, "\"a.svg\",4,abcdefgh", true), DataPacket(18, "ijkl", false)}, "abcd"}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

}  // namespace
