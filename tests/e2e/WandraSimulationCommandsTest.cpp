/*
 * Runs a fixed script of designer control commands against a simulated bridge started in SetUp,
 * checks only the start of each answer, and finally that the bridge process survived them all.
 */
#include "SimulatedBridge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The simulated handheld designer's control commands in a running bridge.
class WandraSimulationCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_bridge.Start({}, error)) << error;
    }

    SimulatedBridge m_bridge;
    // This reference binds into m_bridge, so it must stay declared after m_bridge, since members
    // initialise in declaration order.
    SimulationControlClient& m_control = m_bridge.Control();
};

TEST_F(WandraSimulationCommandsTest, PlugsUnplugsAndSwitchesTheDesigner)
{
    struct Step {
        const char* command;
        const char* answer;  // the start of the expected answer
    };
    // The steps share one bridge and run in order: the first "plug wandra hid" fails only because
    // the CDC designer is still plugged.
    const Step steps[] = {
        {"unplug wandra", "error"},
        {"plug wandra", "error usage"},
        {"plug wandra usb", "error usage"},
        {"plug wandra cdc W1", "ok"},
        {"plug wandra hid", "error"},  // one designer at a time
        {"wandra-files", "ok 0"},
        {"wandra-drop-packet", "error usage"},
        {"wandra-drop-packet -1", "error usage"},
        {"wandra-drop-packet 3", "ok"},
        {"wandra-repeat-packet 0", "ok"},
        {"wandra-version 190", "ok"},
        {"unplug wandra", "ok"},
        {"unplug wandra", "error"},
        {"plug wandra hid", "ok"},
        {"unplug wandra", "ok"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const std::string answer = m_control.Command(step.command);
        // A prefix match, so the step "error" also accepts "error usage ..." and any other error
        // answer.
        EXPECT_EQ(answer.compare(0, std::string(step.answer).size(), step.answer), 0) << answer;
    }
    EXPECT_TRUE(m_bridge.Process().Running());
}

}  // namespace
