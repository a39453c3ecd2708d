#pragma once

#include "SoakMachine.h"

#include <functional>
#include <string>
#include <vector>

// A machine that cuts: each round it cuts a square (placed anew each round, so that a record left
// from an earlier job cannot pass for this one's), checks the cut commands the simulated machine
// recorded, and goes through a plug cycle. It takes work once announced secure.
class SoakCutter : public SoakMachine {
public:
    using Bytes = clientframing::Bytes;

    struct Profile {
        std::string name;
        uint8_t type = 0;
        // Whether the hardware number its announcements carry is this machine's (the serial and
        // network print-and-cut machines share their type).
        std::function<bool(uint8_t hardware)> hardware;
        std::string plugCommand;
        std::string unplugCommand;
        std::string recordCommand;
        // Empties the record once a cut is checked (empty: the record goes with each unplug).
        std::string clearCommand;
        // Sent when the machine is announced but not secure; empty: the bridge secures it itself.
        Bytes secureRequest;
        // The client's draw message for path text.
        std::function<Bytes(const std::string& path)> draw;
        // The record lines of the square with its corner at x, y and this side.
        std::function<std::vector<std::string>(int x, int y, int side)> square;
    };

    SoakCutter(Profile profile, SoakBench& bench) : SoakMachine(profile.name, bench), m_profile(std::move(profile)) {}

    std::vector<SoakStep> Round(int round) override;

protected:
    bool Identifies(const Announcement& added) const override
    {
        return added.type == m_profile.type && m_profile.hardware(added.hardwareVersion);
    }
    bool Ready(const Announcement& added) const override { return added.status == kSecure; }
    bool Prepare(std::string& why) override;
    bool Plug(int variant, std::string& why) override;
    bool Unplug(std::string& why) override;

    SoakStep CutStep(int round);

    static constexpr uint8_t kSecure = 2;
    Profile m_profile;
};
