#include "mac/app/KillOtherBridge.h"

#include "platform/ProcessTable.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

const char* const kBridgeName = "ZerithBridge";
const char* const kDesignClientName = "Vexa-Orvale";
const char* const kUpdaterName = "VexaSync";
// How long this copy waits at most for the copy it ended to be gone.
constexpr std::chrono::seconds kEndedCopyLimit(5);

// The kernel keeps only the first characters of a command name, so a longer name matches when its
// kept prefix equals the recorded name.
bool MatchesKeptName(const std::string& recorded, const std::string& name)
{
    return recorded == name.substr(0, ProcessTable::kCommandNameLength);
}

}  // namespace

int KillOtherBridge(bool startedFromSync, ProcessTable& table)
{
    const int ownId = table.OwnProcessId();
    std::vector<ProcessRecord> records;
    if (!table.ListProcesses(records))
        return 0;

    bool otherFound = false;
    int otherId = 0;
    bool partnerSeen = false;
    for (const auto& record : records) {
        const bool isBridge = startedFromSync ? MatchesKeptName(record.name, kBridgeName) : record.name == kBridgeName;
        const bool isPartner =
            startedFromSync ? MatchesKeptName(record.name, kDesignClientName) : record.name == kUpdaterName;
        if (isBridge && record.pid != ownId) {
            if (otherFound)
                break;
            otherFound = true;
            otherId = record.pid;
        }
        if (isPartner)
            partnerSeen = true;
        if (otherFound && partnerSeen)
            break;
    }

    if (!otherFound)
        return 0;
    if (partnerSeen)
        return startedFromSync ? 2 : 1;
    // The signal is only sent: the other copy holds the client link's port until it is gone.
    if (table.KillProcessGroup(otherId))
        table.WaitUntilGone(otherId, kEndedCopyLimit);
    return 0;
}
