/*
 * Launches the bridge in mode "1" with a generated simulation settings file whose control socket
 * lies in a fresh temporary directory. It then sends the simulated cutter's control commands over
 * that socket and checks each answer by its prefix. SetUp and TearDown give each test its own
 * directory and bridge; the bridge is killed before the directory is removed.
 */
#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "SimulationControlClient.h"
#include "SimulationSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The simulated second-generation cutter's control commands in a running bridge.
class BraskSimulationCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so this must be a writable array.
        char dir[] = "/tmp/zerith-brask-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const std::string socket = m_dir + "/control.socket";
        const std::string settings = WriteSimulationSettings(m_dir, socket);
        const int port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        // The settings file reaches the bridge through this environment variable.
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

TEST_F(BraskSimulationCommandsTest, PlugsBothPersonalitiesSwitchesFaultsAndReadsTheRecord)
{
    const std::string svg = m_dir + "/job.svg";
    struct Step {
        std::string command;
        std::string answer;  // the start of the expected answer
    };
    // Order matters, because each step relies on the plug state and faults left by the steps
    // before it.
    const Step steps[] = {
        {"brask-record", "error"},  // no cutter was plugged yet
        {"brask-state", "ok unplugged"},
        {"unplug brask", "error"},
        {"plug brask 3", "error usage"},
        {"plug brask 2 256", "error usage"},
        {"plug brask usb", "error usage"},
        {"plug brask 3 7", "ok"},
        {"plug brask", "error"},  // one cutter at a time
        {"brask-state", "ok serial"},
        {"brask-zero-blocks", "error usage"},
        {"brask-zero-blocks -1", "error usage"},
        {"brask-zero-blocks 3", "ok"},
        {"brask-busy 2", "ok"},
        {"brask-refuse-cuts maybe", "error usage"},
        {"brask-refuse-cuts on", "ok"},
        {"brask-silent off", "ok"},
        {"brask-record", "ok 0"},
        {"brask-image", "ok none"},
        {"brask-svg job.svg", "error usage"},
        {"brask-svg " + svg, "ok"},
        {"unplug brask", "ok"},
        {"brask-state", "ok unplugged"},
        {"brask-record", "ok 0"},  // the last cutter's record stays readable
        {"unplug brask", "error"},
        {"plug brask hid", "ok"},
        {"brask-state", "ok bootloader"},
        {"unplug brask", "ok"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const std::string answer = m_control.Command(step.command);
        // compare returns 0 only when the answer begins with the expected text, so "ok 0" also
        // accepts any text that follows it.
        EXPECT_EQ(answer.compare(0, step.answer.size(), step.answer), 0) << answer;
    }
    std::ifstream file(svg);
    std::stringstream text;
    text << file.rdbuf();
    // The brask-svg step with an absolute path must have written an SVG document.
    EXPECT_NE(text.str().find("<svg "), std::string::npos);
    // None of the rejected commands may have stopped the bridge.
    EXPECT_TRUE(m_bridge->Running());
}

}  // namespace
