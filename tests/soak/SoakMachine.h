#pragma once

#include "SoakBench.h"
#include "SoakStep.h"

#include <string>
#include <vector>

// A simulated machine as the soak drives it: what it does in a round, how it is plugged and
// unplugged, and how it is known in the bridge's announcements. It follows its device index
// through them, as the client does: a unit plugged again may get another index.
class SoakMachine {
public:
    SoakMachine(std::string name, SoakBench& bench) : m_name(std::move(name)), m_bench(bench) {}
    virtual ~SoakMachine() = default;
    SoakMachine(const SoakMachine&) = delete;
    SoakMachine& operator=(const SoakMachine&) = delete;

    const std::string& Name() const { return m_name; }
    int Index() const { return m_index; }

    // Takes the index from an announcement that adds this machine.
    void FollowAdded(const Announcement& announcement);
    // Forgets the index at a removal announced for it.
    void FollowRemoved(const Announcement& announcement);

    // Plugs the machine in for the first time (or again after a failed round) and waits until it is
    // ready for work.
    virtual std::vector<SoakStep> Bring(int round);
    // A round's work: its operations and a plug cycle (unplugged, plugged again and ready).
    virtual std::vector<SoakStep> Round(int round) = 0;
    // Waits until the machine is announced ready to a client that has just logged in.
    SoakStep ReadyForNewClient();

protected:
    // Whether a 'D' announcement is this machine's.
    virtual bool Identifies(const Announcement& added) const = 0;
    // Whether the machine announced by it can take work; when not, Prepare asks for what is missing.
    virtual bool Ready(const Announcement&) const { return true; }
    virtual bool Prepare(std::string&) { return true; }
    // The plug's commands; variant chooses among the machine's ways of being plugged (its links).
    virtual bool Plug(int variant, std::string& why) = 0;
    virtual bool Unplug(std::string& why) = 0;

    // Unplugs and waits for the removal to be announced.
    SoakStep UnplugStep();
    // Plugs and waits until the machine is announced ready.
    SoakStep PlugStep(int variant = 0);
    // Waits for the announcement of the machine ready, after `begin` (plug or nothing).
    SoakStep AwaitReady(const std::string& kind, std::function<bool(std::string&)> begin);
    // The machine's next body is for it: sent at its index.
    bool Mine(const SoakEvent& event) const
    {
        return !event.announcement && m_index >= 0 && event.index == static_cast<uint8_t>(m_index);
    }
    // A control command that must be answered "ok".
    bool Command(const std::string& line, std::string& why);

    const std::string m_name;
    SoakBench& m_bench;
    int m_index = -1;
};
