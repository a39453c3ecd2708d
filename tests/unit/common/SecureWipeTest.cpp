/*
 * Tests that SecureWipe zeroes exactly the requested bytes of a 16-byte buffer filled with 0xA5,
 * for an empty, a single-byte, a middle and a whole range. It also checks that a null pointer is
 * accepted.
 */
#include "shared/common/SecureWipe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct WipeCase {
    const char* name;
    size_t from;
    size_t length;
};

class SecureWipeTest : public testing::TestWithParam<WipeCase> {};

TEST_P(SecureWipeTest, ZeroesExactlyTheRange)
{
    const WipeCase& c = GetParam();
    std::vector<unsigned char> bytes(16, 0xA5);
    SecureWipe(bytes.data() + c.from, c.length);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i >= c.from && i < c.from + c.length ? 0x00 : 0xA5) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Ranges, SecureWipeTest,
                         testing::Values(WipeCase{"Nothing", 4, 0}, WipeCase{"OneByte", 0, 1},
                                         WipeCase{"Middle", 3, 7}, WipeCase{"All", 0, 16}),
                         [](const testing::TestParamInfo<WipeCase>& info) { return std::string(info.param.name); });

TEST(SecureWipeNullTest, NoBufferIsLeftAlone)
{
    // Passes if the call returns without crashing: a null buffer with a nonzero length is expected
    // to do nothing.
    SecureWipe(nullptr, 32);
}

}  // namespace
