/*
 * Checks how SerialReadTimeout turns milliseconds into whole tenths of a second that fit in one
 * byte. Values are rounded down, anything under 100 ms (negatives included) gives 0, and anything
 * from 25500 ms upward is held at 255.
 */
#include "shared/transport/SerialReadTimeout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TimeoutCase {
    int milliseconds;
    int tenths;
};

class SerialReadTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(SerialReadTimeoutTest, MapsToWholeTenthsHeldInOneByte)
{
    const SerialReadTimeout timeout(GetParam().milliseconds);
    EXPECT_EQ(timeout.Tenths(), GetParam().tenths);
    // Wait() gives the tenths back in milliseconds, so a 199 ms request yields 1 tenth and a 100
    // ms wait.
    EXPECT_EQ(timeout.Wait().count(), GetParam().tenths * 100);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialReadTimeoutTest,
                         ::testing::Values(TimeoutCase{3000, 30},
                                           // Below 100 ms a read does not wait at all.
                                           TimeoutCase{99, 0}, TimeoutCase{50, 0}, TimeoutCase{0, 0}, TimeoutCase{-1, 0},
                                           TimeoutCase{100, 1}, TimeoutCase{199, 1}, TimeoutCase{500, 5}, TimeoutCase{10000, 100},
                                           TimeoutCase{25500, 255},
                                           // Long waits stay long instead of wrapping in the byte.
                                           TimeoutCase{25600, 255}, TimeoutCase{30000, 255},
                                           TimeoutCase{1000000, 255}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                             const int ms = info.param.milliseconds;
                             // Test names must be letters, digits or underscores, so -1 is written
                             // as Minus1ms.
                             return (ms < 0 ? "Minus" : "") + std::to_string(ms < 0 ? -ms : ms) + "ms";
                         });

}  // namespace
