#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "SimulationControlClient.h"
#include "SimulationSettings.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// The simulated handheld designer's control commands in a running bridge.
class WandraSimulationCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zerith-wandra-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const std::string socket = m_dir + "/control.socket";
        const std::string settings = WriteSimulationSettings(m_dir, socket);
        const int port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        m_bridge = StartBridge({"1", "service.invalid", std::to_string(port)}, {{"ZERITH_BRIDGE_SETTINGS", settings}});
        ASSERT_TRUE(m_bridge);
        ASSERT_TRUE(m_control.Connect(socket));
    }
    void TearDown() override
    {
        if (m_bridge)
            m_bridge->Kill();
        std::filesystem::remove_all(m_dir);
    }

    std::string m_dir;
    std::optional<ChildProcess> m_bridge;
    SimulationControlClient m_control;
};

TEST_F(WandraSimulationCommandsTest, PlugsUnplugsAndSwitchesTheDesigner)
{
    struct Step {
        const char* command;
        const char* answer;  // the start of the expected answer
    };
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
        EXPECT_EQ(answer.compare(0, std::string(step.answer).size(), step.answer), 0) << answer;
    }
    EXPECT_TRUE(m_bridge->Running());
}

}  // namespace
