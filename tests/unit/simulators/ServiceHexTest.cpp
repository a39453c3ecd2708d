// The web-service simulator's own hex text, checked by hand-written cases and against the bridge's
// hex helper.
#include "ServiceHex.h"

#include "shared/security/Crypto.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = ServiceHex::Bytes;

TEST(ServiceHex, WritesTwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(ServiceHex::Encode({}), "");
    EXPECT_EQ(ServiceHex::Encode({0x00, 0x0f, 0xa5, 0xff, 0x10}), "000fa5ff10");
}

TEST(ServiceHex, ReadsWhatTheBridgeWrites)
{
    std::mt19937 random(6873);
    for (int trial = 0; trial < 200; ++trial) {
        Bytes bytes(1 + random() % 200);  // the bridge's helper gives no text for no data
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(random());
        const std::string bridgeText = Crypto::ConvertToAsciiHex(bytes.data(), static_cast<int>(bytes.size())).get();
        EXPECT_EQ(ServiceHex::Encode(bytes), bridgeText);
        EXPECT_EQ(ServiceHex::Decode(bridgeText), bytes);
    }
}

TEST(ServiceHex, RefusesTextTheBridgeMustNotSend)
{
    for (const char* text : {"0", "abc", "0g", "AB", "0A", " a", "a ", "+1", "0x", "-1", "1\n"})
        EXPECT_FALSE(ServiceHex::Decode(text)) << '"' << text << '"';
    EXPECT_EQ(ServiceHex::Decode(std::string("00\0" "0", 4)), std::nullopt);
}

}  // namespace
