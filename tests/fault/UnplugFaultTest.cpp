#include "MachineMessages.h"
#include "MiravaUsbBridgeTest.h"
#include "SettledFootprint.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using Kind = WandraMessages::Answer::Kind;

constexpr uint8_t kSecureStatus = 2;
constexpr uint8_t kSerialCutterModel = 20;
// Large enough that a transfer is still running when the unplug, sent at its first progress
// message, arrives.
constexpr size_t kLongFile = 4 << 20;
constexpr size_t kShortFile = 3000;
const std::string kLongFileName = "long.bin";
const std::string kShortFileName = "short.bin";

// The draw messages as the client tool builds them; the paths here are far below their bound.
Bytes CutterDraw(const std::string& path) { return *MachineMessages::Draw(path); }
Bytes MachineDraw(const std::string& path) { return *MachineMessages::PrintAndCutDraw(path); }

// The firmware message: any byte, 0x55, the image length, the kind letter 'C' (probed first) and
// the loader records (a 16-bit big-endian payload length and the payload).
Bytes FirmwareMessage(const std::vector<size_t>& recordLengths)
{
    Bytes image{'C'};
    for (const size_t length : recordLengths) {
        image.push_back(static_cast<uint8_t>(length >> 8));
        image.push_back(static_cast<uint8_t>(length));
        image.insert(image.end(), length, static_cast<uint8_t>(0xA0 + length));
    }
    return *MachineMessages::FirmwareImage(image);
}

const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";
const Bytes kJobDone{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};
const Bytes kCutSucceeded{0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutFailed{0x04, 0x01, 0x01, 0x00, 0x00};
// A put or get the unplug cut short, on every unit that stores files.
const Bytes kTransferFailed{0x02, 'e', 'r'};

// The serial cutter's upgrade: the lock, an image of two records, and the unlock that reopens the
// cutter and asks for secure mode.
const Bytes kLockForUpgrade{0x01, 0xEE};
const Bytes kUnlockAndSecure{0x01, 0xEF, 0x01};
const std::vector<size_t> kFirmwareRecords{10, 20};
const std::vector<std::string> kFirmwareRecordLines{"10", "20"};
// Progress before each acknowledged record (0 %, then 12 of 34 bytes) and the end report with the
// new version 3.7 and the model.
const std::vector<Bytes> kUpgradeReports{{0x04, 0x00, 0x01, 0, 0x00},
                                         {0x04, 0x00, 0x01, 35, 0x00},
                                         {0x04, 0x01, 0x00, 3, 7, kSerialCutterModel}};
// The upgrade the unplug interrupts: the boot loader leaves its third record unanswered, so the
// bridge waits for that acknowledgement when the plug is pulled. Progress comes for the first two
// (0 %, then 12 of 108 bytes).
const std::vector<size_t> kLongFirmwareRecords{10, 20, 30, 40};
constexpr int kUnansweredRecord = 2;
const std::vector<Bytes> kProgressBeforeUnplug{{0x04, 0x00, 0x01, 0, 0x00}, {0x04, 0x00, 0x01, 11, 0x00}};
// A record without acknowledgement, or the device closed under the upgrade: then the restart
// finds no cutter to ask for its version (hardware 99).
const Bytes kUpgradeNotAcknowledged{0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kUpgradeEndedWithoutVersion{0x04, 0x00, 0x00, 0x00, 0x00, 99};

enum class Operation { Cut, Put, Get, Upgrade };

// A machine family and what is under way when its plug is pulled.
struct UnplugCase {
    const char* name;
    std::string plug;
    std::string unplug;
    uint8_t type;  // as announced
    Operation operation;
    // Cutters: the draw message, the record of cut commands, the command that makes the machine
    // record without answering (empty: the serial cutter's own unplug after cuts), what a job
    // reports, and the request for secure mode when the bridge did not secure the machine itself
    // (the serial cutter's version query may go unanswered on a loaded machine).
    std::function<Bytes(const std::string&)> draw;
    std::string record;
    std::string silenceOn;
    std::string silenceOff;
    std::vector<Bytes> jobSucceeded;
    std::vector<Bytes> jobFailed;
    Bytes secureRequest;
    // Units that store files: the command that lists them.
    std::string files;
};

void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.name; }

// The bridge with one machine plugged and one client logged in, the footprint taken after one
// successful operation of the kind the case interrupts; the case pulls the plug mid-operation,
// plugs the machine in again and runs the same operation.
class UnplugFaultTest : public MiravaUsbBridgeTest, public testing::WithParamInterface<UnplugCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MiravaUsbBridgeTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(PlugReady());
        ASSERT_NO_FATAL_FAILURE(RunOperation());
        // The file a get is interrupted in is on the machine before the idle footprint is taken:
        // the simulated machine keeps it in the bridge's memory.
        if (Case().operation == Operation::Get) {
            ASSERT_NO_FATAL_FAILURE(PutWhole(kLongFileName, Content(kLongFile, 1)));
        }
        m_idle = settledfootprint::Take(m_bridge.Process().Pid());
    }

    const UnplugCase& Case() const { return GetParam(); }
    bool Cutter() const { return Case().operation == Operation::Cut || Case().operation == Operation::Upgrade; }

    // Plugs the machine and waits until it is announced ready for work (secure, for a cutter).
    void PlugReady()
    {
        ASSERT_EQ(m_control.Command(Case().plug), "ok");
        Seen seen;
        bool asked = false;
        const auto ready = [&](const Seen& s) {
            for (const Announcement& a : s.announcements) {
                if (a.kind != Announcement::Kind::Added || a.type != Case().type)
                    continue;
                m_index = a.deviceIndex;
                // A cutter locked for its upgrade is announced without its secure link.
                if (!Cutter() || m_lockedForUpgrade || a.status == kSecureStatus)
                    return true;
                if (!Case().secureRequest.empty() && !asked) {
                    asked = true;
                    EXPECT_TRUE(m_client.SendToDevice(m_index, Case().secureRequest));
                }
            }
            return false;
        };
        ASSERT_TRUE(ReadUntil(seen, ready)) << seen.Describe();
    }

    // The operation the case interrupts, run whole and checked against what the machine holds.
    void RunOperation()
    {
        switch (Case().operation) {
        case Operation::Cut:
            return CutSquare();
        case Operation::Put:
        case Operation::Get:
            return MoveFileBothWays();
        case Operation::Upgrade:
            return Upgrade();
        }
    }

    void CutSquare()
    {
        const size_t before = Lines(Case().record).size();
        SendToMachine(Case().draw(kSquare));
        Seen seen = Watch();
        ExpectMachineBodies(Case().jobSucceeded, seen);
        const auto record = Lines(Case().record);
        ASSERT_GT(record.size(), before);
        const std::vector<std::string> cuts(record.begin() + static_cast<std::ptrdiff_t>(before), record.end());
        // The first square is the reference: every later one must be cut the same.
        if (m_squareCuts.empty())
            m_squareCuts = cuts;
        EXPECT_EQ(cuts, m_squareCuts);
    }

    // A short file, new content each time under the same name, put and got back.
    void MoveFileBothWays()
    {
        const Bytes content = Content(kShortFile, ++m_seed);
        ASSERT_NO_FATAL_FAILURE(PutWhole(kShortFileName, content));
        ASSERT_NO_FATAL_FAILURE(StartTransfer(Operation::Get, kShortFileName, content));
        ASSERT_NO_FATAL_FAILURE(ExpectTransferDone());
        EXPECT_TRUE(reference::ReadFileBytes(LocalPath(kShortFileName + ".back")) == content)
            << "the file came back different";
    }

    void PutWhole(const std::string& name, const Bytes& content)
    {
        ASSERT_NO_FATAL_FAILURE(StartTransfer(Operation::Put, name, content));
        // The HID designer's own "ok" to the transfer before may still be on its way, and reads as
        // a done; a long transfer reports progress, from which on the answers are its own.
        ASSERT_NO_FATAL_FAILURE(ExpectTransferDone(content.size() >= kLongFile));
        ASSERT_EQ(Stored(name), SizeAndHash(content));
    }

    void Upgrade()
    {
        SendToMachine(kLockForUpgrade);
        m_lockedForUpgrade = true;
        ASSERT_EQ(m_control.Command("vexa-bootloader"), "ok");
        ASSERT_EQ(m_control.Command("vexa-upgrade-version 3 7"), "ok");
        SendToMachine(FirmwareMessage(kFirmwareRecords));
        Seen seen = Watch();
        ExpectMachineBodies(kUpgradeReports, seen);
        ExpectAnnouncedWithNewVersion(seen);
        EXPECT_EQ(Lines("vexa-firmware"), kFirmwareRecordLines);
        SendToMachine(kUnlockAndSecure);
        m_lockedForUpgrade = false;
        ExpectAnnouncedWithNewVersion(seen);
    }

    void ExpectAnnouncedWithNewVersion(Seen& seen)
    {
        const size_t before = seen.announcements.size();
        EXPECT_TRUE(ReadUntil(seen, [&](const Seen& s) {
            for (size_t i = before; i < s.announcements.size(); ++i) {
                const Announcement& a = s.announcements[i];
                if (a.IsAddedAt(m_index, Case().type) && a.status == kSecureStatus && a.major == 3 && a.minor == 7)
                    return true;
            }
            return false;
        })) << seen.Describe();
    }

    std::string Stored(const std::string& name)
    {
        for (const std::string& line : Lines(Case().files))
            if (line.rfind(name + " ", 0) == 0)
                return line.substr(name.size() + 1);
        return "missing";
    }

    void StartTransfer(Operation direction, const std::string& name, const Bytes& content)
    {
        const auto message = direction == Operation::Put ? WandraMessages::Put(name, WriteLocal(name + ".local", content))
                                                         : WandraMessages::Get(name, LocalPath(name + ".back"));
        ASSERT_TRUE(message);
        SendToMachine(*message);
    }

    // Starts the operation, pulls the plug while it runs, and reads what the client is told up to
    // the removal notice and the operation's failure.
    void InterruptByUnplug()
    {
        switch (Case().operation) {
        case Operation::Cut:
            return InterruptCut();
        case Operation::Put:
        case Operation::Get:
            return InterruptTransfer();
        case Operation::Upgrade:
            return InterruptUpgrade();
        }
    }

    void InterruptCut()
    {
        const size_t before = Lines(Case().record).size();
        // The serial cutter's line goes dead after its fourth cut on its own; the other machines
        // fall silent, so the job waits at its first command until the plug is pulled.
        ASSERT_EQ(m_control.Command(Case().silenceOn.empty() ? "vexa-unplug-after-cuts 4" : Case().silenceOn), "ok");
        SendToMachine(Case().draw(kSquare));
        if (!Case().silenceOn.empty()) {
            ASSERT_GT(LinesOnceLonger(Case().record, before).size(), before) << "the job did not begin";
        }
        Seen seen = Watch();
        // The serial cutter's unplug races its dead line and may even reach the bridge before the
        // draw message: the job fails whichever comes first.
        ASSERT_EQ(m_control.Command(Case().unplug), "ok");
        // The fault lives with the machine's faults, which outlive its plug.
        if (!Case().silenceOff.empty()) {
            ASSERT_EQ(m_control.Command(Case().silenceOff), "ok");
        }
        ExpectFailureAndRemoval(seen, Case().jobFailed);
    }

    void InterruptTransfer()
    {
        ASSERT_NO_FATAL_FAILURE(StartTransfer(Case().operation, kLongFileName, Content(kLongFile, 1)));
        // The HID designer's own answer to the previous transfer may still be on its way; what
        // counts starts at this transfer's first progress message.
        Seen earlier = Watch();
        ASSERT_TRUE(ReadUntil(earlier, [](const Seen& s) { return Has(s, Kind::Progress); })) << earlier.Describe();
        Seen seen = Watch();
        ASSERT_EQ(m_control.Command(Case().unplug), "ok");
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Removed() && Ended(s); })) << seen.Describe();
        std::vector<std::string> answers;
        for (const Bytes& body : seen.machineBodies)
            if (Final(body))
                answers.push_back(clientframing::Hex(body));
        EXPECT_EQ(answers, std::vector<std::string>{clientframing::Hex(Padded(kTransferFailed))}) << seen.Describe();
    }

    // A transfer's last answer: done, failed or unanswered (progress and the device's own texts
    // come before it).
    static bool Final(const Bytes& body)
    {
        const Kind kind = ReadAnswer(body).kind;
        return kind == Kind::Done || kind == Kind::Failed || kind == Kind::NoAnswer;
    }
    static bool Ended(const Seen& seen) { return std::any_of(seen.machineBodies.begin(), seen.machineBodies.end(), Final); }
    static bool Has(const Seen& seen, Kind kind)
    {
        return std::any_of(seen.machineBodies.begin(), seen.machineBodies.end(),
                           [kind](const Bytes& body) { return ReadAnswer(body).kind == kind; });
    }

    // Reads a transfer's bodies up to its last answer, which must be "ok"; from its first progress
    // report on, when `fromProgress`.
    void ExpectTransferDone(bool fromProgress = false)
    {
        if (fromProgress) {
            Seen earlier = Watch();
            ASSERT_TRUE(ReadUntil(earlier, [](const Seen& s) { return Has(s, Kind::Progress); })) << earlier.Describe();
        }
        Seen seen = Watch();
        ASSERT_TRUE(ReadUntil(seen, Ended)) << seen.Describe();
        const auto last = std::find_if(seen.machineBodies.begin(), seen.machineBodies.end(), Final);
        ASSERT_EQ(ReadAnswer(*last).kind, Kind::Done) << seen.Describe();
    }

    void InterruptUpgrade()
    {
        SendToMachine(kLockForUpgrade);
        m_lockedForUpgrade = true;
        ASSERT_EQ(m_control.Command("vexa-bootloader"), "ok");
        ASSERT_EQ(m_control.Command("vexa-silent-at-record " + std::to_string(kUnansweredRecord)), "ok");
        SendToMachine(FirmwareMessage(kLongFirmwareRecords));
        Seen seen = Watch();
        ExpectMachineBodies(kProgressBeforeUnplug, seen);
        ASSERT_EQ(m_control.Command(Case().unplug), "ok");
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Removed() && s.machineBodies.size() > 2; }))
            << seen.Describe();
        ASSERT_EQ(seen.machineBodies.size(), 3u) << seen.Describe();
        const Bytes& report = seen.machineBodies.back();
        EXPECT_TRUE(report == Padded(kUpgradeNotAcknowledged) || report == Padded(kUpgradeEndedWithoutVersion))
            << clientframing::Hex(report);
    }

    // The operation's failure bodies, exactly and in order, and the removal notice.
    void ExpectFailureAndRemoval(Seen& seen, const std::vector<Bytes>& failure)
    {
        EXPECT_TRUE(ReadUntil(seen, [&](const Seen& s) { return s.Removed() && s.machineBodies.size() >= failure.size(); }))
            << seen.Describe();
        std::vector<std::string> expected, told;
        for (const Bytes& body : failure)
            expected.push_back(clientframing::Hex(Padded(body)));
        for (const Bytes& body : seen.machineBodies)
            told.push_back(clientframing::Hex(body));
        EXPECT_EQ(told, expected);
    }

    // The record once it is longer than `length`, or as it stands after the frame time-out.
    std::vector<std::string> LinesOnceLonger(const std::string& command, size_t length)
    {
        std::vector<std::string> lines;
        WaitUntil(
            [&] {
                lines = Lines(command);
                return lines.size() > length;
            },
            kFrameTimeout, std::chrono::milliseconds(10));
        return lines;
    }

    BridgeFootprint m_idle;
    std::vector<std::string> m_squareCuts;
    unsigned m_seed = 1;
    bool m_lockedForUpgrade = false;
};

TEST_P(UnplugFaultTest, MachineUnpluggedMidOperationIsToldGoneAndWorksAgainAfterReplug)
{
    ASSERT_NO_FATAL_FAILURE(InterruptByUnplug());
    ExpectBridgeAnswers();

    ASSERT_NO_FATAL_FAILURE(PlugReady());
    ASSERT_NO_FATAL_FAILURE(RunOperation());
    EXPECT_TRUE(settledfootprint::BackTo(m_bridge.Process().Pid(), m_idle));
}

std::vector<UnplugCase> Cases()
{
    const std::vector<Bytes> cutterSucceeded{kCutSucceeded, kJobDone};
    const std::vector<Bytes> cutterFailed{kCutFailed, kJobFailed};
    const auto transfer = [](const char* name, const std::string& plug, const std::string& unplug, uint8_t type,
                             Operation operation, const std::string& files) {
        UnplugCase c{name, plug, unplug, type, operation, {}, "", "", "", {}, {}, {}, files};
        return c;
    };
    constexpr uint8_t kHidPrintAndCutType = 3;
    return {
        {"SerialCutterMidCut", "plug vexa 20 3 0", "unplug vexa", Announcement::kSerialCutterType, Operation::Cut,
         CutterDraw, "vexa-record", "", "", cutterSucceeded, cutterFailed, kUnlockAndSecure, ""},
        {"SecondGenerationCutterMidCut", "plug brask 3 7", "unplug brask", Announcement::kSerialCutterType,
         Operation::Cut, CutterDraw, "brask-record", "brask-silent on", "brask-silent off", cutterSucceeded, cutterFailed, {}, ""},
        {"PrintAndCutSerialMidCut", "plug mirava serial", "unplug mirava serial", Announcement::kPrintAndCutType,
         Operation::Cut, MachineDraw, "mirava-record serial", "mirava-silent on serial",
         "mirava-silent off serial", {kJobDone}, {kJobFailed},
         {0x01, 0xAC, 0xFF}, ""},
        {"SerialCutterMidUpgrade", "plug vexa 20 3 0", "unplug vexa", Announcement::kSerialCutterType,
         Operation::Upgrade, {}, "", "", "", {}, {}, kUnlockAndSecure, ""},
        transfer("DesignerCdcMidPut", "plug wandra cdc", "unplug wandra", Announcement::kHandheldDesignerType,
                 Operation::Put, "wandra-files"),
        transfer("DesignerCdcMidGet", "plug wandra cdc", "unplug wandra", Announcement::kHandheldDesignerType,
                 Operation::Get, "wandra-files"),
        transfer("DesignerHidMidPut", "plug wandra hid", "unplug wandra", Announcement::kHandheldDesignerType,
                 Operation::Put, "wandra-files"),
        transfer("DesignerHidMidGet", "plug wandra hid", "unplug wandra", Announcement::kHandheldDesignerType,
                 Operation::Get, "wandra-files"),
        transfer("PrintAndCutHidMidPut", "plug mirava hid", "unplug mirava hid", kHidPrintAndCutType, Operation::Put,
                 "mirava-files hid"),
        transfer("PrintAndCutHidMidGet", "plug mirava hid", "unplug mirava hid", kHidPrintAndCutType, Operation::Get,
                 "mirava-files hid"),
    };
}

INSTANTIATE_TEST_SUITE_P(Machines, UnplugFaultTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<UnplugCase>& info) { return std::string(info.param.name); });

}  // namespace
