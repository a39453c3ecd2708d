#pragma once

#include "SoakMachine.h"

#include <string>
#include <vector>

// A machine that stores files: each round it takes a put of a file (its size and bytes new each
// round), compared with what the simulated machine stored, and gives it back by a get, compared
// with what was put; then it goes through a plug cycle. A machine with several links goes through
// each of them in every round and ends the round on its first.
class SoakTransferUnit : public SoakMachine {
public:
    using Bytes = clientframing::Bytes;

    struct Profile {
        std::string name;
        uint8_t type = 0;
        std::vector<std::string> plugCommands;  // one per link
        std::string unplugCommand;
        std::string filesCommand;
    };

    SoakTransferUnit(Profile profile, SoakBench& bench)
        : SoakMachine(profile.name, bench), m_profile(std::move(profile))
    {
    }

    std::vector<SoakStep> Round(int round) override;

protected:
    bool Identifies(const Announcement& added) const override { return added.type == m_profile.type; }
    bool Plug(int variant, std::string& why) override;
    bool Unplug(std::string& why) override;

private:
    // `link` names the plug command in failures.
    SoakStep PutStep(const std::string& link, const std::string& remote, const std::string& local, unsigned seed);
    SoakStep GetStep(const std::string& link, const std::string& remote, const std::string& back, unsigned seed);
    // A transfer's answers up to its last, which must be "ok".
    SoakStep::Outcome TakeAnswer(const SoakEvent& event, std::string& why) const;

    Profile m_profile;
};
