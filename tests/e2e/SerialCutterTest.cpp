#include "BridgeLauncher.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "ServicedBridgeTest.h"
#include "SimulationControlClient.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr auto kFrameTimeout = 20s;
constexpr uint8_t kIndex = 0;
constexpr uint8_t kCutterType = 1;
constexpr uint8_t kUnknownHardware = 99;
constexpr uint8_t kModel = 20;

// Frame bodies as the client reads them (before the session's padding).
const Bytes kConnected{0xFF, 'U', kIndex, kCutterType, kUnknownHardware};
const Bytes kRemoved{0xFF, 'X', kIndex};
const Bytes kPendingDone{0xFF, 'P'};
const Bytes kCutSucceeded{kIndex, 0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutFailed{kIndex, 0x04, 0x01, 0x01, 0x00, 0x00};
const Bytes kJobDone{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};

Bytes Ready(uint8_t status, uint8_t hardware, uint8_t major, uint8_t minor)
{
    return {0xFF, 'D', kIndex, kCutterType, status, hardware, major, minor};
}

// The client's draw message for a path text: any byte, 0x40, the text's length, the text.
Bytes DrawMessage(const std::string& path)
{
    Bytes message{0x00, 0x40};
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<uint8_t>(path.size() >> (8 * i)));
    message.insert(message.end(), path.begin(), path.end());
    return message;
}

// The firmware message: any byte, 0x55, the image length, the kind letter and the loader records
// (a 16-bit big-endian payload length and the payload).
Bytes FirmwareMessage(char kind, const std::vector<size_t>& recordLengths)
{
    Bytes image{static_cast<uint8_t>(kind)};
    for (const size_t length : recordLengths) {
        image.push_back(static_cast<uint8_t>(length >> 8));
        image.push_back(static_cast<uint8_t>(length));
        image.insert(image.end(), length, static_cast<uint8_t>(0xA0 + length));
    }
    Bytes message{0x00, 0x55};
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<uint8_t>(image.size() >> (8 * i)));
    message.insert(message.end(), image.begin(), image.end());
    return message;
}

// The cut commands of the square job, as the cutter deciphers them: the move to the start, the
// line start, the four sides and the closing overlap, and the line end; all inside the secure
// envelope.
const std::vector<std::string> kSquareCuts{
    "2 0 0 secure",   "3 0 0 secure",  "0 0 0 secure",  "0 10 0 secure", "0 10 10 secure",
    "0 0 10 secure",  "0 0 0 secure",  "0 10 0 secure", "4 10 0 secure",
};
const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";

// The daemon, started by the design client, on simulated machines and the simulated web service,
// with protocol times scaled down.
class SerialCutterTest : public ServicedBridgeTest {
protected:
    // The client goes; what it had not read is dropped with it.
    void EndClientSession()
    {
        m_client.Close();
        m_session.End();
        m_early.clear();
    }

    // Sends an encrypted ping and reads until its plain answer: every message sent before it has
    // been dispatched then.
    void WaitForDispatch()
    {
        ASSERT_TRUE(m_client.SendRaw(m_session.FrameOf(clientframing::ControlBody("ping"))));
        const Bytes pong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
        for (auto frame = m_client.ReadFrame(kFrameTimeout); frame; frame = m_client.ReadFrame(kFrameTimeout))
            if (*frame == pong)
                return;
        FAIL() << "no answer to the ping";
    }

    void LogInClient()
    {
        std::vector<Bytes> early;
        ASSERT_EQ(LogIn(m_client, m_session, 7, kFrameTimeout, &early), LoginOutcome::Authenticated);
        for (const Bytes& frame : early)
            m_early.push_back(Open(clientframing::BodyOf(frame)));
    }

    // A connected, authenticated client and a secure cutter announced to it.
    void StartSecureCutter()
    {
        ConnectClient();
        LogInClient();
        ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
        ExpectBodies({kConnected, Ready(2, kModel, 3, 0)});
    }

    Bytes Open(const Bytes& body) const
    {
        if (m_session.Active() && !body.empty() && body.size() % 16 == 0) {
            if (const auto opened = m_session.Open(body))
                return *opened;
        }
        return body;
    }

    // The body as it arrives: zero-padded to whole blocks while the session is active.
    Bytes Padded(Bytes body) const
    {
        if (m_session.Active())
            body.resize((body.size() + 15) / 16 * 16, 0);
        return body;
    }

    std::optional<Bytes> NextBody()
    {
        if (!m_early.empty()) {
            Bytes body = m_early.front();
            m_early.erase(m_early.begin());
            return body;
        }
        const auto frame = m_client.ReadFrame(kFrameTimeout);
        if (!frame)
            return std::nullopt;
        return Open(clientframing::BodyOf(*frame));
    }

    void ExpectBodies(const std::vector<Bytes>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto body = NextBody();
            ASSERT_TRUE(body) << "frame " << i << " did not come";
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(Padded(expected[i]))) << "frame " << i;
        }
    }

    // Reads bodies until this one.
    void SkipUntil(const Bytes& expected)
    {
        for (auto body = NextBody(); body; body = NextBody())
            if (*body == Padded(expected))
                return;
        FAIL() << clientframing::Hex(expected) << " did not come";
    }

    void SendToCutter(const Bytes& payload)
    {
        ASSERT_TRUE(m_client.SendRaw(m_session.FrameOf(clientframing::DeviceBody(kIndex, payload))));
    }

    std::vector<std::string> Lines(const std::string& command)
    {
        std::string status;
        auto lines = m_control.CommandLines(command, status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << command << ": " << status;
        return lines;
    }

    SimulationControlClient& m_control = m_bridge.Control();
    std::vector<Bytes> m_early;
};

TEST_F(SerialCutterTest, SquareIsCutThroughTheSecureLinkAndTheCipher)
{
    StartSecureCutter();
    SendToCutter(DrawMessage(kSquare));
    ExpectBodies({kCutSucceeded, kJobDone});
    EXPECT_EQ(Lines("vexa-record"), kSquareCuts);

    const std::string svg = m_bridge.Dir() + "/square.svg";
    EXPECT_EQ(m_control.Command("vexa-svg " + svg), "ok");
    EXPECT_TRUE(std::filesystem::file_size(svg) > 0);
    EXPECT_EQ(m_control.Command("vexa-svg square.svg").rfind("error", 0), 0u);
}

TEST_F(SerialCutterTest, CutterPluggedBeforeTheClientIsReplayedAndInitialisedAfterAuthentication)
{
    ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
    EXPECT_EQ(m_control.Command("plug vexa").rfind("error", 0), 0u);  // the bridge knows one serial cutter
    ASSERT_TRUE(m_client.ConnectTo(m_bridge.Port()));
    ASSERT_TRUE(m_client.SendControl("ping"));
    ASSERT_TRUE(m_client.SendControl("getPendingDevices"));
    // Before authentication the cutter is opened but not asked its version. The bridge may still be
    // opening it when the client connects: then it is announced live as well, before or after the
    // replay, so every announcement before the login must be the unversioned one.
    const Bytes pong{0xFF, 'V'};
    bool ponged = false, replayed = false, ready = false;
    while (!(ponged && replayed && ready)) {
        const auto body = NextBody();
        ASSERT_TRUE(body) << "pong " << ponged << ", replay " << replayed << ", announcement " << ready;
        if (*body == pong)
            ponged = true;
        else if (*body == kPendingDone)
            replayed = true;
        else if (body->size() > 1 && (*body)[1] == 'D') {
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(Ready(0, kUnknownHardware, 1, 0)));
            ready = true;
        } else {
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(kConnected));
        }
    }

    LogInClient();
    // A live announcement racing the replay may leave a plain copy ahead of the enciphered one.
    SkipUntil(kConnected);
    ExpectBodies({Ready(2, kModel, 3, 0)});
    SendToCutter(DrawMessage(kSquare));
    ExpectBodies({kCutSucceeded, kJobDone});
    EXPECT_EQ(Lines("vexa-record"), kSquareCuts);
}

TEST_F(SerialCutterTest, UnplugMidJobFailsTheJobAndAReplugKeepsTheIndex)
{
    StartSecureCutter();
    ASSERT_EQ(m_control.Command("vexa-unplug-after-cuts 4"), "ok");
    SendToCutter(DrawMessage(kSquare));
    ExpectBodies({kCutFailed, kJobFailed});
    EXPECT_EQ(Lines("vexa-record").size(), 4u);

    ASSERT_EQ(m_control.Command("unplug vexa"), "ok");
    ExpectBodies({kRemoved});
    EXPECT_TRUE(m_bridge.Process().Running());
    EXPECT_EQ(m_control.Command("unplug vexa").rfind("error", 0), 0u);

    // The same driver object comes back: it still knows the model it read before.
    ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
    ExpectBodies({{0xFF, 'U', kIndex, kCutterType, kModel}, Ready(2, kModel, 3, 0)});
    SendToCutter(DrawMessage(kSquare));
    ExpectBodies({kCutSucceeded, kJobDone});
    EXPECT_EQ(Lines("vexa-record"), kSquareCuts);
}

TEST_F(SerialCutterTest, FirmwareIsFedToTheBootLoaderAndTheCutterIsAnnouncedAfresh)
{
    StartSecureCutter();
    SendToCutter({0x01, 0xEE});
    ASSERT_EQ(m_control.Command("vexa-bootloader"), "ok");
    ASSERT_EQ(m_control.Command("vexa-upgrade-version 3 7"), "ok");
    SendToCutter(FirmwareMessage('C', {10, 20}));
    // Progress before each acknowledged record (0 %, then 12 of 34 bytes), the end report with the
    // new version, and the announcement after the restart.
    ExpectBodies({{kIndex, 0x04, 0x00, 0x01, 0, 0x00},
                  {kIndex, 0x04, 0x00, 0x01, 35, 0x00},
                  {kIndex, 0x04, 0x01, 0x00, 3, 7, kModel},
                  Ready(2, kModel, 3, 7)});
    EXPECT_EQ(Lines("vexa-firmware"), (std::vector<std::string>{"10", "20"}));

    // Unlocking reopens the cutter, which runs the secure handshake again and can cut.
    SendToCutter({0x01, 0xEF, 0x01});
    ExpectBodies({Ready(2, kModel, 3, 7)});
    SendToCutter(DrawMessage(kSquare));
    ExpectBodies({kCutSucceeded, kJobDone});
}

// A new client session brings new credentials: the cutter, whose secure link was set up for the
// previous client, sets it up again, is announced as on the first connection and cuts.
TEST_F(SerialCutterTest, EveryAuthenticatedSessionInTurnSeesTheSecureCutterAndCuts)
{
    ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
    // The held-back notice tells the model once the first start-up has read it.
    const Bytes connected[] = {kConnected, {0xFF, 'U', kIndex, kCutterType, kModel}};
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session + 1));
        ConnectClient();
        LogInClient();
        ExpectBodies({connected[session], Ready(2, kModel, 3, 0)});
        SendToCutter(DrawMessage(kSquare));
        ExpectBodies({kCutSucceeded, kJobDone});
        EndClientSession();
    }
    std::vector<std::string> twice = kSquareCuts;
    twice.insert(twice.end(), kSquareCuts.begin(), kSquareCuts.end());
    EXPECT_EQ(Lines("vexa-record"), twice);
}

// Machines plugged and unplugged over and over while the client starts cut jobs: the cutter's
// start-up, its secure-mode request and its cutting thread take turns on the line, every plug and
// unplug is seen (a stuck detector would leave a command unanswered), and afterwards the cutter
// comes back for a new client and cuts. The test's overall bound is the suite's time-out.
TEST_F(SerialCutterTest, PlugStormWhileCuttingLeavesTheBridgeAndTheCutterWorking)
{
    constexpr int kCycles = 200;
    std::string longJob = "M0 0";
    for (int i = 1; i <= 82; ++i)
        longJob += " L" + std::to_string(i % 50) + " " + std::to_string(i % 7);
    ASSERT_EQ(m_control.Command("fake-driver wandra"), "ok");
    ConnectClient();
    LogInClient();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
        ASSERT_EQ(m_control.Command("plug usb 20d3 000c W1"), "ok");
        SendToCutter(DrawMessage(longJob));
        ASSERT_EQ(m_control.Command("unplug usb W1"), "ok");
        ASSERT_EQ(m_control.Command("unplug vexa"), "ok");
    }
    WaitForDispatch();

    // What still comes from the storm are the reports of jobs that found the cutter gone. The
    // last of them may not have looked yet and run on the cutter plugged now; the square follows.
    ASSERT_EQ(m_control.Command("plug vexa 20 3 0"), "ok");
    SkipUntil(Ready(2, kModel, 3, 0));
    SendToCutter(DrawMessage(kSquare));
    const auto squareWasCut = [this] {
        const auto record = Lines("vexa-record");
        return record.size() >= kSquareCuts.size() &&
               std::equal(kSquareCuts.begin(), kSquareCuts.end(), record.end() - kSquareCuts.size());
    };
    for (int job = 0; job < 2 && !squareWasCut(); ++job)
        SkipUntil(kJobDone);
    EXPECT_TRUE(squareWasCut());
    EXPECT_TRUE(m_bridge.Process().Running());
}

}  // namespace
