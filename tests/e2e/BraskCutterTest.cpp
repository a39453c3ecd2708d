#include "ServicedBridgeTest.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "SimulationControlClient.h"
#include "TestPaths.h"
#include "WaitUntil.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kIndex = 0;
// The second-generation cutter is announced as a serial cutter.
constexpr uint8_t kCutterType = 1;
constexpr uint8_t kSerialHardware = 9;
constexpr uint8_t kBootLoaderHardware = 99;

// Frame bodies as the client reads them (before the session's padding).
const Bytes kRemoved{0xFF, 'X', kIndex};
const Bytes kCutSucceeded{kIndex, 0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutFailed{kIndex, 0x04, 0x01, 0x01, 0x00, 0x00};
const Bytes kJobDone{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};
const Bytes kPauseAcknowledged{kIndex, 'D', 'O', 0xFF, 0xFF, 0xFF};
const Bytes kRestartNotice{kIndex, 'R', 'S', 0xFF, 0xFF, 0xFF};
const Bytes kUpgradeSucceeded{kIndex, 0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kUpgradeFailed{kIndex, 0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF};

// The client's device messages: job control packets, the secure-mode request and the firmware lock.
const Bytes kPause{0x04, 0x66, 0x00, 0x00, 0x00};
const Bytes kResume{0x04, 0x67, 0x00, 0x00, 0x00};
const Bytes kStop{0x04, 0x68, 0x00, 0x00, 0x00};
const Bytes kSecureModeRequest{0x01, 0xAB, 0xFF};
const Bytes kLockForUpgrade{0x01, 0xEE};
const Bytes kUnlockAndSecure{0x01, 0xEF, 0x01};

Bytes Connected(uint8_t hardware) { return {0xFF, 'U', kIndex, kCutterType, hardware}; }

Bytes Ready(uint8_t status, uint8_t major, uint8_t minor)
{
    return {0xFF, 'D', kIndex, kCutterType, status, kSerialHardware, major, minor};
}

Bytes Progress(uint8_t points) { return {kIndex, 0x04, 0x00, 0x01, points, 0x00}; }

void AppendLittleEndian(Bytes& out, size_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Any byte, the command, the length of what follows, what follows.
Bytes LengthPrefixed(uint8_t command, const Bytes& data)
{
    Bytes message{0x00, command};
    AppendLittleEndian(message, data.size());
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

Bytes DrawMessage(const std::string& path) { return LengthPrefixed(0x40, Bytes(path.begin(), path.end())); }

Bytes FirmwareImage(size_t length)
{
    Bytes image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return image;
}

// What `brask-image` tells of an image: its length and its SHA-256.
std::string ImageSummary(const Bytes& image)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(image.data(), image.size(), digest);
    std::string summary = "ok " + std::to_string(image.size()) + " ";
    for (const unsigned char byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        summary += hex;
    }
    return summary;
}

std::string Cut(int type, int x, int y) { return std::to_string(type) + " " + std::to_string(x) + " " + std::to_string(y) + " secure"; }

// Cut types as the cutter reads them.
enum : int { kCutLine = 0, kCutCurve = 1, kMoveTo = 2, kLineStart = 3, kLineEnd = 4, kCurveEnd = 6 };

// A closed job with a curve: the move, the blade lowered at the start (the move's own segment is
// a line), the four curve points, the line home and the overcut along the second segment and the
// three after it. Coordinates are truncated toward zero (10.7 to 10, -3.5 to -3).
const std::string kCurveJob = "M0 0 C0 10.7 -3.5 10 10 0 L0 0";
const std::vector<std::string> kCurveCuts{
    Cut(kMoveTo, 0, 0),     Cut(kLineStart, 0, 0),  Cut(kCutLine, 0, 0),   Cut(kCutCurve, 0, 0),
    Cut(kCutCurve, 0, 10),  Cut(kCutCurve, -3, 10), Cut(kCutCurve, 10, 0), Cut(kCutLine, 0, 0),
    Cut(kCurveEnd, 0, 0),   Cut(kCurveEnd, 0, 10),  Cut(kCurveEnd, -3, 10), Cut(kCurveEnd, 10, 0),
};

// A closed square: one overcut command along its first side.
const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";
const std::vector<std::string> kSquareCuts{
    Cut(kMoveTo, 0, 0),    Cut(kLineStart, 0, 0), Cut(kCutLine, 0, 0),  Cut(kCutLine, 10, 0),
    Cut(kCutLine, 10, 10), Cut(kCutLine, 0, 10),  Cut(kCutLine, 0, 0),  Cut(kLineEnd, 10, 0),
};

// An open zigzag of many lines, long enough to be controlled while it runs.
struct LongJob {
    static constexpr int kLines = 3000;
    std::string path = "M0 0";
    std::vector<std::string> cuts{Cut(kMoveTo, 0, 0), Cut(kLineStart, 0, 0), Cut(kCutLine, 0, 0)};
    LongJob()
    {
        for (int i = 1; i <= kLines; ++i) {
            const int x = i;
            const int y = i % 2;
            path += " L" + std::to_string(x) + " " + std::to_string(y);
            cuts.push_back(Cut(kCutLine, x, y));
        }
    }
};
const LongJob kLongJob;

// The daemon, started by the design client, with a simulated second-generation cutter and the
// simulated web service; protocol time (the upgrade's pauses, the boot loader's start-up waits)
// is scaled down.
class BraskCutterTest : public LoggedInBridgeTest {
protected:
    // A serial cutter of this firmware version, announced after its secure handshake.
    void PlugSecureCutter(uint8_t major = 3, uint8_t minor = 7)
    {
        ASSERT_EQ(m_control.Command("plug brask " + std::to_string(major) + " " + std::to_string(minor)), "ok");
        ExpectBodies({Connected(kSerialHardware), Ready(2, major, minor)});
    }

    void ExpectBodies(const std::vector<Bytes>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto body = m_client.NextBody();
            ASSERT_TRUE(body) << "frame " << i << " (" << clientframing::Hex(expected[i]) << ") did not come";
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(m_client.Padded(expected[i]))) << "frame " << i;
        }
    }

    // The next bodies, in whatever order they come (reports of different threads).
    void ExpectBodiesInAnyOrder(std::vector<Bytes> expected)
    {
        std::vector<Bytes> came;
        while (came.size() < expected.size()) {
            const auto body = m_client.NextBody();
            ASSERT_TRUE(body) << "frame " << came.size() << " did not come";
            came.push_back(*body);
        }
        for (Bytes& body : expected)
            body = m_client.Padded(body);
        std::sort(expected.begin(), expected.end());
        std::sort(came.begin(), came.end());
        EXPECT_EQ(came, expected);
    }

    void SendToCutter(const Bytes& payload) { ASSERT_TRUE(m_client.SendToDevice(kIndex, payload)); }

    std::vector<std::string> Record()
    {
        std::string status;
        auto lines = m_control.CommandLines("brask-record", status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << status;
        return lines;
    }

    // Waits until the cutter has taken this many cut commands of the running job.
    bool WaitForCuts(size_t count)
    {
        return WaitUntil([&] { return Record().size() >= count; }, kFrameTimeout);
    }

    void ExpectSquareIsCut()
    {
        SendToCutter(DrawMessage(kSquare));
        ExpectBodies({kCutSucceeded, kJobDone});
        const auto record = Record();
        ASSERT_GE(record.size(), kSquareCuts.size());
        EXPECT_EQ(std::vector<std::string>(record.end() - static_cast<std::ptrdiff_t>(kSquareCuts.size()), record.end()),
                  kSquareCuts);
    }

};

TEST_F(BraskCutterTest, CurvesAreCutThroughTheSecureSession)
{
    PlugSecureCutter();
    SendToCutter(DrawMessage(kCurveJob));
    ExpectBodies({kCutSucceeded, kJobDone});
    EXPECT_EQ(Record(), kCurveCuts);

    const std::string svg = m_bridge.Dir() + "/curve.svg";
    ASSERT_EQ(m_control.Command("brask-svg " + svg), "ok");
    EXPECT_GT(std::filesystem::file_size(svg), 0u);
}

// Job control words sent while the long job runs, the reports each brings, and how the job ends.
struct JobControlCase {
    const char* name;
    std::vector<Bytes> words;
    bool jobCompletes;
};

void PrintTo(const JobControlCase& c, std::ostream* out) { *out << c.name; }

class BraskJobControlTest : public BraskCutterTest, public testing::WithParamInterface<JobControlCase> {};

TEST_P(BraskJobControlTest, TheCuttingThreadFollowsTheWordsAndReportsInOrder)
{
    PlugSecureCutter();
    SendToCutter(DrawMessage(kLongJob.path));
    ASSERT_TRUE(WaitForCuts(4)) << "the job never got under way";

    // Where the record stood at each pause that stopped the job after it had gone on.
    std::vector<size_t> pausePoints;
    for (const Bytes& word : GetParam().words) {
        SendToCutter(word);
        if (word == kPause) {
            ExpectBodies({kPauseAcknowledged});
            const size_t cut = Record().size();
            // The thread had its chance to go on; a parked job sends nothing. A cut that does not
            // come has no event to wait on: the chance is a fixed while.
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(m_client.WaitForDispatch());
            EXPECT_EQ(Record().size(), cut) << "cut while paused";
            if (pausePoints.empty() || pausePoints.back() != cut)
                pausePoints.push_back(cut);
        } else if (word == kResume) {
            ExpectBodies({kPauseAcknowledged});
        } else if (word == kStop) {
            ExpectBodies({kCutFailed, kJobFailed});
        }
    }
    if (GetParam().jobCompletes)
        ExpectBodies({kCutSucceeded, kJobDone});

    const auto record = Record();
    std::vector<std::string> expected = kLongJob.cuts;
    if (GetParam().jobCompletes) {
        // The blade comes down again where a paused job goes on.
        for (const size_t at : pausePoints) {
            const std::string& last = record.at(at - 1);
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at),
                            std::to_string(kLineStart) + last.substr(last.find(' ')));
        }
        EXPECT_EQ(record, expected);
    } else {
        ASSERT_LT(record.size(), expected.size()) << "the stopped job ran to its end";
        expected.resize(record.size());
        EXPECT_EQ(record, expected);
    }
    // Nothing of the ended job is left for the next one.
    ExpectSquareIsCut();
}

INSTANTIATE_TEST_SUITE_P(Words, BraskJobControlTest,
                         testing::Values(JobControlCase{"PauseThenResume", {kPause, kResume}, true},
                                         JobControlCase{"PauseResumePauseResume", {kPause, kResume, kPause, kResume}, true},
                                         JobControlCase{"StopWhileRunning", {kStop}, false},
                                         JobControlCase{"StopWhilePaused", {kPause, kStop}, false}),
                         [](const testing::TestParamInfo<JobControlCase>& info) { return std::string(info.param.name); });

TEST_F(BraskCutterTest, FirmwareUpgradeCrossesToTheBootLoaderAndBack)
{
    PlugSecureCutter();
    // 100 pieces of 16 bytes: each adds exactly one point, so every second piece reports two.
    const Bytes image = FirmwareImage(1600);
    SendToCutter(kLockForUpgrade);
    SendToCutter(LengthPrefixed(0x55, image));
    // The serial unit leaves for the boot loader; every second piece then reports two points.
    std::vector<Bytes> expected{kRemoved};
    expected.insert(expected.end(), 50, Progress(2));
    expected.push_back(kUpgradeSucceeded);
    ExpectBodies(expected);
    EXPECT_EQ(m_control.Command("brask-image"), ImageSummary(image));
    EXPECT_EQ(m_control.Command("brask-state"), "ok serial");

    // The unit back as the serial cutter stays untouched while locked; unlocked, it is announced
    // again after a new secure handshake, and cuts.
    SendToCutter(kUnlockAndSecure);
    ExpectBodies({Ready(2, 3, 7)});
    ExpectSquareIsCut();
}

// The client unlocks the upgraded cutter and leaves at once, so the cutter's new secure handshake
// runs between two sessions. The next client must still hear the cutter is ready, and cut: the link
// agreed meanwhile is set up again for it.
TEST_F(BraskCutterTest, CutterUnlockedByADepartedClientIsReadyForTheNextOne)
{
    PlugSecureCutter();
    const Bytes image = FirmwareImage(1600);
    SendToCutter(kLockForUpgrade);
    SendToCutter(LengthPrefixed(0x55, image));
    ASSERT_TRUE(m_client.SkipUntil(kUpgradeSucceeded));
    const auto handshakes = [this] { return m_control.Command("brask-handshakes"); };
    ASSERT_EQ(handshakes(), "ok 1");
    SendToCutter(kUnlockAndSecure);
    m_client.Close();
    ASSERT_TRUE(WaitUntil([&] { return handshakes() == "ok 2"; }, kFrameTimeout, 10ms))
        << "the unlocked cutter never ran its new handshake";

    // The cutter's serial unit may come back only now: its connect notice may come before any
    // answer, which the login takes in its stride.
    ASSERT_TRUE(m_client.Connection().ConnectTo(m_bridge.Port()));
    ASSERT_TRUE(m_client.LogIn(7));
    ASSERT_TRUE(m_client.SkipUntil(Ready(2, 3, 7)));
    ExpectSquareIsCut();
}

TEST_F(BraskCutterTest, UnitInItsBootLoaderIsAnnouncedWithVersionZeroPointOne)
{
    ASSERT_EQ(m_control.Command("plug brask hid"), "ok");
    ExpectBodies({Connected(kBootLoaderHardware), Ready(2, 0, 1)});
    EXPECT_EQ(m_control.Command("brask-state"), "ok bootloader");
}

TEST_F(BraskCutterTest, UnplugMidJobFailsTheJobAndTheReplugCuts)
{
    PlugSecureCutter();
    SendToCutter(DrawMessage(kLongJob.path));
    ASSERT_TRUE(WaitForCuts(4)) << "the job never got under way";
    ASSERT_EQ(m_control.Command("unplug brask"), "ok");
    ExpectBodiesInAnyOrder({kCutFailed, kJobFailed, kRemoved});
    EXPECT_TRUE(m_bridge.Process().Running());

    PlugSecureCutter();
    ExpectSquareIsCut();
}

TEST_F(BraskCutterTest, UnplugMidUpgradeReportsTheFailureAndTheReplugCuts)
{
    PlugSecureCutter();
    // Large enough that the upgrade is still sending pieces when the unplug comes.
    const Bytes image = FirmwareImage(4u << 20);
    SendToCutter(kLockForUpgrade);
    SendToCutter(LengthPrefixed(0x55, image));
    // The removal is announced as the serial unit leaves for its boot loader.
    ExpectBodies({kRemoved, Progress(1)});
    ASSERT_EQ(m_control.Command("unplug brask"), "ok");
    // Progress reports of pieces sent before the unplug may still come.
    while (const auto body = m_client.NextBody()) {
        if (*body != m_client.Padded(Progress(1))) {
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(m_client.Padded(kUpgradeFailed)));
            break;
        }
    }
    EXPECT_EQ(m_control.Command("brask-image"), "ok none");
    EXPECT_TRUE(m_bridge.Process().Running());

    // Plugged again, the cutter is left alone while locked; unlocked, it is secure and cuts.
    ASSERT_EQ(m_control.Command("plug brask 3 7"), "ok");
    SendToCutter(kUnlockAndSecure);
    ExpectBodies({Ready(2, 3, 7)});
    ExpectSquareIsCut();
}

TEST_F(BraskCutterTest, ZeroBlockMidJobEndsItForANewHandshakeAfterWhichCuttingGoesOn)
{
    PlugSecureCutter();
    SendToCutter(DrawMessage(kLongJob.path));
    ASSERT_TRUE(WaitForCuts(4)) << "the job never got under way";
    ASSERT_EQ(m_control.Command("brask-zero-blocks 1"), "ok");
    ExpectBodies({kRestartNotice, kCutFailed, kJobFailed});
    const auto record = Record();
    ASSERT_LT(record.size(), kLongJob.cuts.size());
    EXPECT_EQ(record, std::vector<std::string>(kLongJob.cuts.begin(),
                                               kLongJob.cuts.begin() + static_cast<std::ptrdiff_t>(record.size())));

    // The client asks for secure mode again: a new handshake, announced, and the next job cuts.
    SendToCutter(kSecureModeRequest);
    ExpectBodies({Ready(2, 3, 7)});
    ExpectSquareIsCut();
}

TEST_F(BraskCutterTest, ZeroBlockForAMachinePacketBringsANewHandshakeAndItsAnswer)
{
    PlugSecureCutter();
    ASSERT_EQ(m_control.Command("brask-zero-blocks 1"), "ok");
    SendToCutter({0x04, 0x60, 0x00, 0x00, 0x00});
    // The zero reply is reported as an error; the status query, sent again over the new secure
    // link, is answered: the machine is ready.
    ExpectBodies({{kIndex, 'E', 'R', 0xFF, 0xFF, 0xFF}, Ready(2, 3, 7), {kIndex, 0x04, 0x02, 0x00, 0x00, 0x00}});
    ExpectSquareIsCut();
}

}  // namespace
