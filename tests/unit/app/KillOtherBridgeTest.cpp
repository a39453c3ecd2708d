/*
 * Runs KillOtherBridge over fake process tables and checks three things: its return value, the
 * groups it killed, and that each kill is directly followed by a wait on the same group. The fake
 * table is built around kOwnId, so the function can tell its own record from other bridges with
 * the same name. The rows cover a lone other bridge being ended and a copy giving way (results 1
 * and 2) when another bridge and the process paired with the opposite mode are both listed. They
 * also cover exact name matching and an unreadable table, which kills nothing and returns 0.
 */
#include "mac/app/KillOtherBridge.h"

#include "FakeProcessTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kOwnId = 100;

// One row: the mode, the table rows, whether the table can be read, and the result and killed
// groups expected.
struct SingleInstanceCase {
    const char* name;
    bool startedFromSync;
    std::vector<ProcessRecord> table;
    bool readable;
    int result;
    std::vector<int> killedGroups;
};

class KillOtherBridgeTest : public testing::TestWithParam<SingleInstanceCase> {};

TEST_P(KillOtherBridgeTest, AppliesTheSingleInstanceRule)
{
    const SingleInstanceCase& c = GetParam();
    // KilledGroups and Journal read back from the fake what the call did to it, in order.
    FakeProcessTable table(kOwnId, c.table, c.readable);
    EXPECT_EQ(KillOtherBridge(c.startedFromSync, table), c.result);
    EXPECT_EQ(table.KilledGroups(), c.killedGroups);
    // The copy that goes on waits for the one it ended, which may still hold the port.
    std::vector<std::string> journal;
    // Builds the expected journal from the killed groups. For example {40} gives "kill 40" then
    // "wait 40", and an empty list expects no entries at all.
    for (const int group : c.killedGroups) {
        journal.push_back("kill " + std::to_string(group));
        journal.push_back("wait " + std::to_string(group));
    }
    EXPECT_EQ(table.Journal(), journal);
}

// kSelf carries the same name as kOther and kThird; only its id, equal to kOwnId, keeps it from
// counting as another bridge.
const ProcessRecord kSelf{kOwnId, "ZerithBridge"};
const ProcessRecord kOther{40, "ZerithBridge"};
const ProcessRecord kThird{41, "ZerithBridge"};
const ProcessRecord kDesignClient{50, "Vexa-Orvale"};
const ProcessRecord kUpdater{60, "VexaSync"};

// In client mode, a listed updater plus another bridge gives 1 with no kill. In updater mode, the
// design client plus another bridge gives 2. Without such a pair, only the first other bridge
// listed is killed. A partner listed alone is no reason to give way. Names with an extra suffix
// never match, and names one character short match nothing in updater mode.
INSTANTIATE_TEST_SUITE_P(
    Tables, KillOtherBridgeTest,
    testing::Values(
        SingleInstanceCase{"Alone", true, {{1, "systemd"}, kSelf}, true, 0, {}},
        SingleInstanceCase{"OwnRecordIsNotAnotherBridge", false, {kSelf, kUpdater}, true, 0, {}},
        SingleInstanceCase{"LoneOtherIsKilled", true, {kOther, kSelf}, true, 0, {40}},
        SingleInstanceCase{"LoneOtherIsKilledInClientMode", false, {kSelf, kOther}, true, 0, {40}},
        SingleInstanceCase{"FirstOtherIsTheOneKilled", true, {kOther, kThird, kSelf}, true, 0, {40}},
        SingleInstanceCase{"ClientModeGivesWayToUpdatersBridge", false, {kUpdater, kOther, kSelf}, true, 1, {}},
        SingleInstanceCase{"UpdaterModeGivesWayToClientsBridge", true, {kSelf, kOther, kDesignClient}, true, 2, {}},
        SingleInstanceCase{"ClientModeIgnoresTheDesignClient", false, {kOther, kDesignClient}, true, 0, {40}},
        SingleInstanceCase{"UpdaterModeIgnoresTheUpdater", true, {kOther, kUpdater}, true, 0, {40}},
        SingleInstanceCase{"PartnerAloneIsNoReason", false, {kUpdater, kSelf}, true, 0, {}},
        // The walk stops at a second other bridge: a partner listed after it is never seen.
        SingleInstanceCase{"WalkStopsAtSecondOther", false, {kOther, kThird, kUpdater}, true, 0, {40}},
        SingleInstanceCase{"ClientModeWantsWholeNames", false, {{40, "ZerithBridgeX"}, {60, "VexaSyncer"}}, true, 0, {}},
        SingleInstanceCase{"UpdaterModeComparesKeptNames", true, {{40, "ZerithBridge"}, {50, "Vexa-Orvale"}}, true, 2, {}},
        SingleInstanceCase{"UpdaterModeWantsTheWholeKeptName", true, {{40, "ZerithBridg"}, {50, "Vexa-Orval"}}, true, 0, {}},
        SingleInstanceCase{"UnreadableTableLetsTheCopyRun", true, {kOther}, false, 0, {}}),
    [](const testing::TestParamInfo<SingleInstanceCase>& info) { return std::string(info.param.name); });

}  // namespace
