#include "SoakWifiCutter.h"

#include <unistd.h>

std::vector<SoakStep> SoakWifiCutter::Bring(int)
{
    return {AwaitReady("plug", [this](std::string& why) {
        if (m_openArguments.empty())
            return StartMachine(why);
        // Left open by a failed round, perhaps: closed first.
        std::string ignored;
        Unplug(ignored);
        m_index = -1;
        return Plug(0, why);
    })};
}

bool SoakWifiCutter::StartMachine(std::string& why)
{
    // 127.A.B.C with A and C from the process id, so that runs side by side (and the end-to-end
    // tests, which keep to the same scheme with their own ids) do not meet on the fixed ports.
    const int pid = static_cast<int>(::getpid());
    const auto a = static_cast<uint8_t>(1 + pid % 199);
    const auto c = static_cast<uint8_t>(1 + (pid / 199) % 254);
    for (int b = 1; b < 255; ++b) {
        const std::string address = "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
        if (m_bench.Command("mirava-wifi " + address) != "ok")
            continue;
        m_openArguments = {m_profile.type, 127, a, static_cast<uint8_t>(b), c};
        m_profile.recordCommand = "mirava-record " + address;
        m_profile.clearCommand = "mirava-clear " + address;
        return Plug(0, why);
    }
    why = "no free loopback address for the network machine";
    return false;
}

bool SoakWifiCutter::Plug(int, std::string& why)
{
    if (m_bench.Client().SendControl("P", m_openArguments))
        return true;
    why = "\"P\" could not be sent";
    return false;
}

bool SoakWifiCutter::Unplug(std::string& why)
{
    if (m_index >= 0 && m_bench.Client().SendControl("p", {static_cast<uint8_t>(m_index)}))
        return true;
    why = "\"p\" could not be sent";
    return false;
}
