/*
 * Keeps a machine's device index in step with the bridge's announcements and builds the plug,
 * unplug and readiness steps the machine families share. The driver calls FollowAdded before the
 * steps see an announcement and FollowRemoved after, so a step matching on m_index still finds it
 * at the removal. An index of -1 means none is known, and Mine then accepts no body. Each step's
 * begin sends control commands through Command, and take waits for the matching announcement.
 */
#include "SoakMachine.h"

void SoakMachine::FollowAdded(const Announcement& announcement)
{
    // An added announcement of another machine at this index means the index has passed on, so it
    // is forgotten.
    if (announcement.kind == Announcement::Kind::Added && Identifies(announcement))
        m_index = announcement.deviceIndex;
    else if (announcement.kind == Announcement::Kind::Added && announcement.deviceIndex == m_index)
        m_index = -1;  // another machine holds the index now
}

void SoakMachine::FollowRemoved(const Announcement& announcement)
{
    if (announcement.kind == Announcement::Kind::Removed && announcement.deviceIndex == m_index)
        m_index = -1;
}

std::vector<SoakStep> SoakMachine::Bring(int)
{
    // A machine left behind by a failed round may still be plugged: it goes first.
    return {AwaitReady("plug", [this](std::string& why) {
        // The unplug's result is ignored, as the machine may already be out; the index is
        // forgotten before plugging so only the new announcement sets it.
        std::string ignored;
        Unplug(ignored);
        m_index = -1;
        return Plug(0, why);
    })};
}

SoakStep SoakMachine::ReadyForNewClient()
{
    // Nothing is sent: the index is forgotten so that the announcement the new client receives
    // sets it again.
    return AwaitReady("announce", [this](std::string&) {
        m_index = -1;
        return true;
    });
}

SoakStep SoakMachine::UnplugStep()
{
    SoakStep step;
    step.kind = "unplug";
    // The index is held from begin in shared storage, so take compares against it rather than
    // against m_index, which a FollowAdded may reset meanwhile.
    auto index = std::make_shared<int>(-1);
    step.begin = [this, index](std::string& why) {
        *index = m_index;
        if (*index < 0) {
            why = "its index is not known";
            return false;
        }
        return Unplug(why);
    };
    step.take = [index](const SoakEvent& event, std::string&) {
        const bool removed = event.announcement && event.announcement->kind == Announcement::Kind::Removed &&
                             event.announcement->deviceIndex == *index;
        return removed ? SoakStep::Outcome::Succeeded : SoakStep::Outcome::Waiting;
    };
    return step;
}

SoakStep SoakMachine::PlugStep(int variant)
{
    return AwaitReady("plug", [this, variant](std::string& why) { return Plug(variant, why); });
}

SoakStep SoakMachine::AwaitReady(const std::string& kind, std::function<bool(std::string&)> begin)
{
    SoakStep step;
    step.kind = kind;
    step.begin = std::move(begin);
    step.take = [this](const SoakEvent& event, std::string& why) {
        if (!event.announcement)
            return SoakStep::Outcome::Waiting;
        const Announcement& a = *event.announcement;
        // A network machine that could not be reached is "removed" under a code, not an index.
        if (a.kind == Announcement::Kind::Removed && a.deviceIndex >= 0xF0) {
            why = "not reached: " + a.Describe();
            return SoakStep::Outcome::Failed;
        }
        if (a.kind != Announcement::Kind::Added || !Identifies(a))
            return SoakStep::Outcome::Waiting;
        // When the machine is not ready, Prepare asks for what is missing and the step waits for a
        // later announcement; a failing Prepare fails the step.
        if (Ready(a))
            return SoakStep::Outcome::Succeeded;
        return Prepare(why) ? SoakStep::Outcome::Waiting : SoakStep::Outcome::Failed;
    };
    return step;
}

bool SoakMachine::Command(const std::string& line, std::string& why)
{
    const std::string answer = m_bench.Command(line);
    // Any answer other than exactly "ok" fails, with the command and the answer as the reason.
    if (answer == "ok")
        return true;
    why = line + ": " + answer;
    return false;
}
