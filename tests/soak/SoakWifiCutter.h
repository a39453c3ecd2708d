#pragma once

#include "SoakCutter.h"

#include <cstdint>
#include <string>
#include <vector>

// The network print-and-cut machine: simulated on a loopback address of its own, opened by the
// client ("P" with its type and address) and closed by it ("p" with its index) for the plug cycle.
class SoakWifiCutter : public SoakCutter {
public:
    SoakWifiCutter(Profile profile, SoakBench& bench) : SoakCutter(std::move(profile), bench) {}

    std::vector<SoakStep> Bring(int round) override;

protected:
    bool Plug(int variant, std::string& why) override;
    bool Unplug(std::string& why) override;

private:
    // Starts the simulated machine on a free loopback address of this process, once.
    bool StartMachine(std::string& why);

    // "P"'s arguments: the machine's type and its address; empty until the machine runs.
    std::vector<uint8_t> m_openArguments;
};
