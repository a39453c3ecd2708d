/*
 * Drives ScriptedBrask, a device whose machine side is played by responder callbacks, through the
 * BraskDevice protocol paths. These cover the version query at initialize, cut packets and their
 * answers, concurrent and chattering transfers, per-command read timeouts, sealed replies, status
 * waits, job control through the cutting thread, raw packets, refused messages and firmware
 * upgrades. BraskTest installs a RecordingSleeper so the tests can count pauses by length, creates
 * the device with Make, and collects what the device emits through its three signals under one
 * mutex, since emissions can come from the cutting thread. Each responder sees every written
 * packet and feeds back the bytes the machine answers with.
 */
#include "ScriptedBrask.h"

#include "OpenSslReference.h"
#include "RecordingSleeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedBrask::Bytes;

// Replies and reports compared byte for byte: kOk and kError are the write-only outcomes,
// kAccepted confirms a cut move, and the upgrade pair ends a firmware job.
const Bytes kOk = {'O', 'K', 0xFF, 0xFF, 0xFF};
const Bytes kError = {'E', 'R', 0xFF, 0xFF, 0xFF};
const Bytes kAccepted = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutterFailure = {0x04, 0x01, 0x01, 0x00, 0x00};
const Bytes kUpgradeFailed = {0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kUpgradeDone = {0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kPauseAck = {0x44, 0x4F, 0xFF, 0xFF, 0xFF};
const Bytes kJobFailed = {3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};
const Bytes kRestartIntoBootLoader = {0x04, 0x63, 0x0D, 0x0E, 0x0A};

bool IsCutPacket(const Bytes& written)
{
    // A cut packet is 14 bytes: 0x0D 0x40 followed by three 32-bit little-endian integers, as the
    // cut packet table lays out.
    return written.size() == 14 && written[0] == 0x0D && written[1] == 0x40;
}

size_t CutPackets(const std::vector<Bytes>& writes)
{
    return static_cast<size_t>(std::count_if(writes.begin(), writes.end(), IsCutPacket));
}

Bytes Progress(int points)
{
    // The points gained go in byte 3, so Progress(2) is {4, 0, 1, 2, 0}.
    return {0x04, 0x00, 0x01, static_cast<unsigned char>(points), 0x00};
}

// The client's firmware message: 0x55, the image's length (little-endian) and the image.
Bytes FirmwareMessage(const Bytes& image, uint32_t declared)
{
    Bytes message = {0x00, 0x55};
    // Shifting by 0, 8, 16 and 24 writes the low byte first, so 1600 gives 0x40 0x06 0x00 0x00.
    // declared is separate from the image so a message can claim more than it carries.
    for (int shift = 0; shift < 32; shift += 8)
        message.push_back(static_cast<unsigned char>(declared >> shift));
    message.insert(message.end(), image.begin(), image.end());
    return message;
}

// A plain machine that accepts every cut move and answers every other packet with its command.
void AnswerEveryPacket(ScriptedBrask& machine, const Bytes& written)
{
    // Every non-cut reply echoes the command from byte 1 of the packet, which is how the
    // two-thread test tells whose reply arrived. One-byte writes get no answer.
    if (IsCutPacket(written))
        machine.Feed(kAccepted);
    else if (written.size() > 1)
        machine.Feed({0x04, written[1], 0x00, 0x00, 0x00});
}

class BraskTest : public ::testing::Test {
protected:
    // Every protocol pause in the test goes to the recording sleeper.
    void SetUp() override { InstallProtocolSleeper(m_sleeper); }
    // Closes the device and drops the slots before the fixture's vectors and mutex go away, since
    // each slot captures this. It then installs a ScaledSleeper at 1.0 for the tests that follow.
    void TearDown() override
    {
        if (m_device) {
            m_device->Close();
            m_device->m_dataReadSignal.disconnect_all_slots();
            m_device->m_deviceAddedSignal.disconnect_all_slots();
            m_device->m_internalCommandSignal.disconnect_all_slots();
        }
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // Index 3 and hardware version 9 are the starting values; announcements in later tests carry
    // index 3. Each handler copies the bytes into an owned vector while holding m_mutex.
    ScriptedBrask& Make(const DriverServices& services = {})
    {
        m_device = std::make_shared<ScriptedBrask>(services);
        m_device->SetDeviceIndex(3);
        m_device->SetHardwareVersion(9);
        m_device->m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int len) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(data, data + len);
        });
        m_device->m_deviceAddedSignal.connect([this](std::shared_ptr<Device>, int index, int status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_announcements.emplace_back(index, status);
        });
        m_device->m_internalCommandSignal.connect([this](std::shared_ptr<Device>, unsigned char* data, int len) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_internalCommands.emplace_back(data, data + len);
        });
        return *m_device;
    }
    std::vector<Bytes> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::vector<std::pair<int, int>> Announcements() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_announcements;
    }
    std::vector<Bytes> InternalCommands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_internalCommands;
    }
    // Sends a message as the client would; whatever it produces comes back through the report
    // signal rather than a return value.
    void Send(Bytes message) { m_device->ProcessMessage(message.data(), static_cast<int>(message.size())); }

    // The tests assert how many pauses of a given length the device asked for, through CountOf.
    std::shared_ptr<RecordingSleeper> m_sleeper = std::make_shared<RecordingSleeper>(0.0);
    std::shared_ptr<ScriptedBrask> m_device;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_reports;
    std::vector<std::pair<int, int>> m_announcements;
    std::vector<Bytes> m_internalCommands;
};

TEST_F(BraskTest, AnsweringSerialMachineTellsItsVersionAndIsAskedForSecureMode)
{
    ScriptedBrask& machine = Make();
    // Every write gets this seven-byte reply. Byte 2 becomes the hardware version, and bytes 4 and
    // 6 the major and minor version, per the checks below.
    machine.SetResponder([](ScriptedBrask& m, const Bytes&) { m.Feed({0x06, 0x12, 0x0B, 0x00, 0x02, 0x00, 0x05}); });
    ASSERT_TRUE(machine.Open());
    machine.Initialize();
    EXPECT_EQ(machine.Writes(), (std::vector<Bytes>{{0x04, 0x12, 0x00, 0x00, 0x00}}));
    // The version reply is read as one 7-byte read, the last read made.
    EXPECT_EQ(machine.ReadLengths().back(), 7);
    EXPECT_EQ(machine.GetMajorVersion(), 2);
    EXPECT_EQ(machine.GetMinorVersion(), 5);
    EXPECT_EQ(machine.GetHardwareVersion(), 0x0B);
    // Instead of announcing the machine, the device emits an internal command ending in the {0x01,
    // 0xAB, 0xFF} message the handshake tests use to ask for secure mode, and it takes no 5000 ms
    // pause.
    EXPECT_EQ(InternalCommands(), (std::vector<Bytes>{{0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0xAB, 0xFF}}));
    EXPECT_TRUE(Announcements().empty());
    EXPECT_EQ(m_sleeper->CountOf(5000ms), 0);
}

TEST_F(BraskTest, BootLoaderIsAnnouncedAsVersionZeroPointOneAfterFivePausesWithoutAskingIt)
{
    ScriptedBrask& machine = Make();
    machine.SetHidMode(true);
    machine.SetHardwareVersion(99);
    // HID mode with only the boot-loader unit present: the device writes nothing, takes five 5000
    // ms pauses, reports version 0.1 and announces index 3 with status 2.
    machine.SetUnits(false, true);
    ASSERT_TRUE(machine.Open());
    machine.Initialize();
    EXPECT_TRUE(machine.Writes().empty());
    EXPECT_EQ(machine.GetMajorVersion(), 0);
    EXPECT_EQ(machine.GetMinorVersion(), 1);
    EXPECT_TRUE(machine.GetHasVersion());
    EXPECT_EQ(m_sleeper->CountOf(5000ms), 5);
    EXPECT_EQ(Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_TRUE(InternalCommands().empty());
}

// One row: the cut type and float coordinates given, and the twelve bytes expected after the
// two-byte header.
struct CutPacketCase {
    const char* name;
    Encryptor::CutType type;
    float x;
    float y;
    Bytes coordinates;  // type, x and y as written
};

// Makes gtest print the row's name instead of a byte dump when it shows a parameter.
void PrintTo(const CutPacketCase& c, std::ostream* os)
{
    *os << c.name;
}

class BraskCutPacketTest : public BraskTest, public ::testing::WithParamInterface<CutPacketCase> {};

TEST_P(BraskCutPacketTest, CarriesTypeAndTruncatedCoordinatesAsLittleEndianIntegers)
{
    const CutPacketCase& c = GetParam();
    ScriptedBrask& machine = Make();
    machine.SetResponder(AnswerEveryPacket);
    ASSERT_TRUE(machine.Open());
    // SendCutCommand returns 5 once the responder confirms the move with kAccepted; the last
    // argument is 0 in every call here.
    EXPECT_EQ(machine.SendCutCommand(c.type, c.x, c.y, 0), 5);
    Bytes expected = {0x0D, 0x40};
    expected.insert(expected.end(), c.coordinates.begin(), c.coordinates.end());
    EXPECT_EQ(machine.Writes(), std::vector<Bytes>{expected});
}

// Coordinates are truncated toward zero and written low byte first. For example 10.9 gives 10,
// -3.7 gives -3 (0xFD 0xFF 0xFF 0xFF), -0.5 gives 0, 70000.5 gives 70000 (0x11170) and 1000000
// gives 0xF4240. The type field is 0, 1 or 6 for the three types used.
INSTANTIATE_TEST_SUITE_P(
    Table, BraskCutPacketTest,
    ::testing::Values(CutPacketCase{"Line", Encryptor::CutLine, 10.9f, 3.2f,
                                    {0, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0}},
                      CutPacketCase{"NegativeTowardZero", Encryptor::CutCurve, -3.7f, -0.5f,
                                    {1, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
                      CutPacketCase{"WideValues", Encryptor::CurveEnd, 70000.5f, 1000000.0f,
                                    {6, 0, 0, 0, 0x70, 0x11, 0x01, 0x00, 0x40, 0x42, 0x0F, 0x00}}),
    [](const ::testing::TestParamInfo<CutPacketCase>& info) { return std::string(info.param.name); });

// answer plays the machine's reply to the single cut packet; result is what SendCutCommand must
// return.
struct CutAnswerCase {
    const char* name;
    std::function<void(ScriptedBrask&)> answer;
    int result;
};

void PrintTo(const CutAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class BraskCutAnswerTest : public BraskTest, public ::testing::WithParamInterface<CutAnswerCase> {};

TEST_P(BraskCutAnswerTest, OnlyAConfirmedMoveCountsAsSent)
{
    ScriptedBrask& machine = Make();
    const auto answer = GetParam().answer;
    machine.SetResponder([answer](ScriptedBrask& m, const Bytes&) { answer(m); });
    ASSERT_TRUE(machine.Open());
    EXPECT_EQ(machine.SendCutCommand(Encryptor::CutLine, 1.0f, 2.0f, 0), GetParam().result);
}

// Only kAccepted yields 5. A non-zero byte 1 or 2, silence, a four-byte reply or a count mismatch
// each give -1, while the restart-handshake result gives -6.
INSTANTIATE_TEST_SUITE_P(
    Table, BraskCutAnswerTest,
    ::testing::Values(CutAnswerCase{"Accepted", [](ScriptedBrask& m) { m.Feed(kAccepted); }, 5},
                      CutAnswerCase{"RefusedInByteOne", [](ScriptedBrask& m) { m.Feed({4, 1, 0, 0, 0}); }, -1},
                      CutAnswerCase{"RefusedInByteTwo", [](ScriptedBrask& m) { m.Feed({4, 0, 2, 0, 0}); }, -1},
                      CutAnswerCase{"Silent", [](ScriptedBrask&) {}, -1},
                      CutAnswerCase{"ShortReply", [](ScriptedBrask& m) { m.Feed({3, 0, 0, 0}); }, -1},
                      CutAnswerCase{"CountMismatch",
                                    [](ScriptedBrask& m) { m.FeedResult(BraskDevice::kCountMismatch); }, -1},
                      CutAnswerCase{"ZerosAskForANewHandshake",
                                    [](ScriptedBrask& m) { m.FeedResult(BraskDevice::kRestartHandshake); }, -6}),
    [](const ::testing::TestParamInfo<CutAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(BraskTest, TransfersOnTwoThreadsEachGetTheirOwnReply)
{
    ScriptedBrask& machine = Make();
    machine.SetResponder(AnswerEveryPacket);
    // Slow reads widen the window in which one thread's drain could take the other's reply.
    machine.SetReadDelay(100us);
    ASSERT_TRUE(machine.Open());
    std::atomic<int> wrong{0};
    // Each thread sends 150 packets carrying its own command. A reply counts as wrong if Write
    // does not return 5 or byte 1 is not that thread's command.
    auto transfer = [&](unsigned char command) {
        for (int round = 0; round < 150; ++round) {
            Bytes packet = {0x04, command, 0x00, 0x00, 0x00};
            unsigned char reply[5] = {};
            int length = sizeof(reply);
            if (machine.Write(packet.data(), 5, reply, &length) != 5 || reply[1] != command)
                ++wrong;
        }
    };
    // The two commands differ, so a reply crossed between threads always shows in reply[1].
    std::thread first(transfer, 0x14);
    std::thread second(transfer, 0x82);
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(BraskTest, DrainOfAChatteringMachineEnds)
{
    ScriptedBrask& machine = Make();
    // The machine keeps answering {0x01, 0x77}; the test only finishes if draining stops by
    // itself.
    machine.AnswerEndlessly({0x01, 0x77});
    ASSERT_TRUE(machine.Open());
    Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    // With no reply buffer, Write returns 2, the size of the repeated answer, and the packet is
    // still written exactly once.
    EXPECT_EQ(machine.Write(packet.data(), 5, nullptr, nullptr), 2);
    EXPECT_EQ(machine.Writes(), std::vector<Bytes>{packet});
    const auto lengths = machine.ReadLengths();
    // The one-byte reads are the drain's; there must be exactly kMostDrainedReads of them.
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1), BraskDevice::kMostDrainedReads);
}

TEST_F(BraskTest, DrainAndTransferUseTheCommandsTimeOuts)
{
    ScriptedBrask& machine = Make();
    machine.SetResponder(AnswerEveryPacket);
    ASSERT_TRUE(machine.Open());
    // The order matters: the expected list pairs 0x40 with 30000 ms, 0x60 with 5000, 0x66 with
    // 10000 and 0x12 with 500.
    for (unsigned char command : {0x40, 0x60, 0x66, 0x12}) {
        Bytes packet = {0x04, command, 0x00, 0x00, 0x00};
        unsigned char reply[16] = {};
        int length = sizeof(reply);
        machine.Write(packet.data(), 5, reply, &length);
    }
    // Open's second, then per packet the drain's 10 ms (no wait) and the command's own.
    EXPECT_EQ(machine.ReadTimeouts(), (std::vector<int>{1000, 10, 30000, 10, 5000, 10, 10000, 10, 500}));
}

TEST_F(BraskTest, SealedReplyCountIsClampedToTheDecryptedBlockAndTheCallersBuffer)
{
    ScriptedBrask& machine = Make();
    // Byte 0 of the session is 1, and bytes 1 to 32 (i*11 each) are the AES-256 key the responder
    // seals with.
    Bytes session(33, 0);
    for (size_t i = 1; i < session.size(); ++i)
        session[i] = static_cast<unsigned char>(i * 11);
    session[0] = 1;
    const Bytes key(session.begin() + 1, session.end());
    machine.SetResponder([key](ScriptedBrask& m, const Bytes&) {
        // The machine's block claims 255 bytes; 16 were sealed.
        Bytes block(16, 0x33);
        block[0] = 0xFF;
        Bytes frame = {16};
        const Bytes cipher = reference::AesEcbEncrypt(key, block);
        frame.insert(frame.end(), cipher.begin(), cipher.end());
        m.Feed(frame);
    });
    ASSERT_TRUE(machine.Open());
    // FinishHandshake takes all 33 bytes; the completed handshake is what makes Write decrypt the
    // sealed reply.
    machine.FinishHandshake(session.data(), static_cast<int>(session.size()));
    ASSERT_TRUE(machine.GetHandshakeCompleted());

    Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    unsigned char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    int length = 5;
    // Write returns the 16 decrypted bytes rather than the 255 claimed, but copies only length (5)
    // bytes, so bytes 5 to 7 keep their 0xEE fill.
    EXPECT_EQ(machine.Write(packet.data(), 5, buffer, &length), 16);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0xFF, 0x33, 0x33, 0x33, 0x33, 0xEE, 0xEE, 0xEE}));

    // Without a buffer the reply is reported instead, and it is also clamped to 16 bytes.
    EXPECT_EQ(machine.Write(packet.data(), 5, nullptr, nullptr), 16);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].size(), 16u);
}

struct ReadyCase {
    const char* name;
    int answersBeforeReady;  // status queries answered not ready (every other one silent)
    // The number of status queries the device must make before it sends the 0x84 packet itself.
    int queries;
};

void PrintTo(const ReadyCase& c, std::ostream* os)
{
    *os << c.name;
}

class BraskStatusWaitTest : public BraskTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(BraskStatusWaitTest, Command84WaitsUntilTheMachineSaysItIsReady)
{
    ScriptedBrask& machine = Make();
    std::atomic<int> statusQueries{0};
    const int notReady = GetParam().answersBeforeReady;
    machine.SetResponder([&statusQueries, notReady](ScriptedBrask& m, const Bytes& written) {
        if (written[1] != 0x60) {
            m.Feed({0x04, written[1], 0x00, 0x00, 0x00});
            return;
        }
        // Queries count from 0. Those below notReady get silence when even and a not-ready status
        // when odd. Later ones get {4, 2, 0, 0, 0}, whose 0x02 is the bit 0xFD lacks.
        const int query = statusQueries++;
        if (query >= notReady)
            m.Feed({0x04, 0x02, 0x00, 0x00, 0x00});
        else if (query % 2 == 1)
            m.Feed({0x04, 0xFD, 0xFF, 0xFF, 0xFF});  // every bit but the ready one
    });
    ASSERT_TRUE(machine.Open());
    Send({0x04, 0x84, 0x01, 0x02, 0x03});
    const auto writes = machine.Writes();
    // In ReadyAtTheFourthQuery, queries 0 to 2 are not ready and query 3 is, so four status
    // queries plus the 0x84 packet make five writes.
    ASSERT_EQ(writes.size(), static_cast<size_t>(GetParam().queries) + 1);
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i], (Bytes{0x04, 0x60, 0x00, 0x00, 0x00}));
    EXPECT_EQ(writes.back(), (Bytes{0x04, 0x84, 0x01, 0x02, 0x03}));
    // One 250 ms pause separates consecutive queries, with none after the last: 4 queries give 3
    // pauses, and 101 give the 100 at which the device gives up.
    EXPECT_EQ(m_sleeper->CountOf(250ms), GetParam().queries - 1);
    // The status queries report nothing; the 0x84 packet's answer does.
    EXPECT_EQ(Reports(), (std::vector<Bytes>{{0x04, 0x84, 0x00, 0x00, 0x00}}));
}

// Even the row that never gets a ready status ends with the 0x84 packet being sent.
INSTANTIATE_TEST_SUITE_P(Table, BraskStatusWaitTest,
                         ::testing::Values(ReadyCase{"ReadyAtOnce", 0, 1}, ReadyCase{"ReadyAtTheFourthQuery", 3, 4},
                                           ReadyCase{"NeverReadyGivesUpAfterAHundredPauses", 1000, 101}),
                         [](const ::testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

TEST_F(BraskTest, PauseResumeAndStopGoThroughTheCuttingThreadAndReachTheMachine)
{
    ScriptedBrask& machine = Make();
    // Each cut answer is delayed 1 ms so the 400-segment job is still running when the pause
    // arrives.
    machine.SetResponder([](ScriptedBrask& m, const Bytes& written) {
        if (IsCutPacket(written))
            std::this_thread::sleep_for(1ms);
        AnswerEveryPacket(m, written);
    });
    ASSERT_TRUE(machine.Open());
    // One M followed by 400 L segments, so a job that ran to the end would write 400 cut packets.
    std::string path = "M0 0";
    for (int i = 1; i <= 400; ++i)
        path += " L" + std::to_string(i) + " " + std::to_string(i % 7);
    machine.ProcessDrawCommand(reinterpret_cast<const unsigned char*>(path.data()), static_cast<int>(path.size()));
    // At least five cuts out shows the job is running on the cutting thread before the pause is
    // sent.
    ASSERT_TRUE(machine.WaitForWrites([](const std::vector<Bytes>& w) { return CutPackets(w) >= 5; }));

    Send({0x04, 0x66, 0x00, 0x00, 0x00});
    const auto paused = machine.Writes();
    // Right after Send returns, the pause packet is the last write: no cut has slipped in after
    // it.
    EXPECT_EQ(paused.back(), (Bytes{0x04, 0x66, 0x00, 0x00, 0x00}));
    // A cut that does not come has no event to wait on: the paused thread gets a fixed while.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(machine.Writes().size(), paused.size());

    Send({0x04, 0x67, 0x00, 0x00, 0x00});
    // A new cut beyond those counted at the pause is the sign that the job resumed.
    ASSERT_TRUE(machine.WaitForWrites([&](const std::vector<Bytes>& w) { return CutPackets(w) > CutPackets(paused); }));
    // The cutting thread goes on before the resume packet goes out, so a cut may come first.
    const auto resumed = machine.Writes();
    // The resume packet is searched for anywhere after the paused writes rather than at a fixed
    // place.
    EXPECT_NE(std::find(resumed.begin() + static_cast<std::ptrdiff_t>(paused.size()), resumed.end(),
                        Bytes{0x04, 0x67, 0x00, 0x00, 0x00}),
              resumed.end());

    Send({0x04, 0x68, 0x00, 0x00, 0x00});
    const auto stopped = machine.Writes();
    EXPECT_EQ(stopped.back(), (Bytes{0x04, 0x68, 0x00, 0x00, 0x00}));
    // Fewer than 400 cuts shows the stop ended the job early.
    EXPECT_LT(CutPackets(stopped), 400u);
    // The job commands' own answers are not reported: the job's are (pause and resume each
    // acknowledged, the stopped job's failure and end).
    EXPECT_EQ(Reports(), (std::vector<Bytes>{kPauseAck, kPauseAck, kCutterFailure, kJobFailed}));
}

TEST_F(BraskTest, WriteOnlyPacketIsReportedByWhetherItWentOut)
{
    ScriptedBrask& machine = Make();
    machine.SetResponder(AnswerEveryPacket);
    ASSERT_TRUE(machine.Open());
    Send({0x04, 0x21, 0x00, 0x00, 0x00});
    // Only the drain read: no answer is waited for.
    EXPECT_EQ(machine.ReadLengths(), std::vector<int>{1});
    // Taking both units away makes the second write fail, which is reported as kError.
    machine.SetUnits(false, false);
    Send({0x04, 0x21, 0x00, 0x00, 0x00});
    EXPECT_EQ(Reports(), (std::vector<Bytes>{kOk, kError}));
}

TEST_F(BraskTest, RawPacketAnsweredWithZerosIsRetriedAfterThreeReconnects)
{
    ScriptedBrask& machine = Make();
    // Every answer is the restart-handshake result.
    machine.SetResponder([](ScriptedBrask& m, const Bytes&) { m.FeedResult(BraskDevice::kRestartHandshake); });
    ASSERT_TRUE(machine.Open());
    const Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    Send(packet);
    // Four writes and four opens: the first try plus three retries, each after a reopen, and every
    // try is reported as kError.
    EXPECT_EQ(machine.Writes(), std::vector<Bytes>(4, packet));
    EXPECT_EQ(machine.Opens(), 4);
    EXPECT_EQ(Reports(), std::vector<Bytes>(4, kError));
}

struct RefusedMessageCase {
    const char* name;
    Bytes message;
    Bytes report;
};

void PrintTo(const RefusedMessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class BraskRefusedMessageTest : public BraskTest, public ::testing::WithParamInterface<RefusedMessageCase> {};

TEST_P(BraskRefusedMessageTest, MessageShorterThanItsLengthSaysIsRefusedWithoutTouchingTheMachine)
{
    ScriptedBrask& machine = Make();
    machine.SetResponder(AnswerEveryPacket);
    ASSERT_TRUE(machine.Open());
    Send(GetParam().message);
    EXPECT_TRUE(machine.Writes().empty());
    EXPECT_EQ(Reports(), std::vector<Bytes>{GetParam().report});
    // A refused message leaves the device open.
    EXPECT_TRUE(machine.GetOpened());
}

// RawPacket's first byte claims five bytes after it where four follow. FirmwareImage claims 32
// bytes and carries 16. FirmwareHeader stops inside the length field. EmptyFirmware declares and
// carries nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, BraskRefusedMessageTest,
    ::testing::Values(RefusedMessageCase{"RawPacket", {0x05, 0x14, 0x00, 0x00, 0x00}, kError},
                      RefusedMessageCase{"FirmwareImage", FirmwareMessage(Bytes(16, 1), 32), kUpgradeFailed},
                      RefusedMessageCase{"FirmwareHeader", {0x00, 0x55, 0x10, 0x00}, kUpgradeFailed},
                      RefusedMessageCase{"EmptyFirmware", FirmwareMessage({}, 0), kUpgradeFailed}),
    [](const ::testing::TestParamInfo<RefusedMessageCase>& info) { return std::string(info.param.name); });

// The machine through an upgrade: the restart packet takes the serial unit away and brings the
// boot loader; the boot loader's restart report brings the serial unit back, unless the test
// keeps the boot loader there. unplugAtPiece > 0 takes both units away at that piece report.
struct UpgradeScript {
    bool bootLoaderAppears = true;
    bool bootLoaderLeaves = true;
    int unplugAtPiece = 0;
};

void PlayUpgrade(ScriptedBrask& machine, const UpgradeScript& script)
{
    // The piece counter is held by shared pointer so every copy of the responder counts the same
    // pieces. The 64-byte writes are reports whose byte 0 gives their kind: 4 for erase, 5 for a
    // piece and 8 for a restart, as the upgrade test lays them out.
    auto pieces = std::make_shared<std::atomic<int>>(0);
    machine.SetResponder([script, pieces](ScriptedBrask& m, const Bytes& written) {
        if (written == kRestartIntoBootLoader)
            m.SetUnits(false, script.bootLoaderAppears);
        else if (written.size() == 64 && written[0] == 8 && script.bootLoaderLeaves)
            m.SetUnits(true, false);
        else if (written.size() == 64 && written[0] == 5 && ++*pieces == script.unplugAtPiece)
            m.SetUnits(false, false);
    });
}

Bytes Image(size_t length)
{
    // Byte i is i*13+7 truncated to a byte, so neighbouring bytes differ and a misplaced piece
    // shows up.
    Bytes image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = static_cast<unsigned char>(i * 13 + 7);
    return image;
}

TEST_F(BraskTest, UpgradeSendsTheImageInPieceReportsAndEndsWhenTheBootLoaderLeaves)
{
    ScriptedBrask& machine = Make();
    PlayUpgrade(machine, {});
    ASSERT_TRUE(machine.Open());
    // The flag is set beforehand so the test can check that a finished upgrade clears it.
    machine.SetSent(true);
    const Bytes image = Image(1600);
    Send(FirmwareMessage(image, 1600));

    const auto writes = machine.Writes();
    // 1600 bytes in 16-byte pieces make 100 piece reports, between the restart packet plus erase
    // report and the final restart report.
    ASSERT_EQ(writes.size(), 1u + 1u + 100u + 1u);
    EXPECT_EQ(writes[0], kRestartIntoBootLoader);
    Bytes erase(64, 0);
    erase[0] = 4;
    EXPECT_EQ(writes[1], erase);
    for (size_t piece = 0; piece < 100; ++piece) {
        Bytes report(64, 0);
        report[0] = 5;
        // Byte 5 holds the piece length and bytes 6 to 21 the piece's data.
        report[5] = 16;
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(piece * 16), 16, report.begin() + 6);
        EXPECT_EQ(writes[2 + piece], report) << "piece " << piece;
    }
    Bytes restart(64, 0);
    restart[0] = 8;
    EXPECT_EQ(writes.back(), restart);

    // No report after the first piece (1.0 does not exceed 1.0), then 2 points after every second.
    std::vector<Bytes> expected(50, Progress(2));
    expected.push_back(kUpgradeDone);
    EXPECT_EQ(Reports(), expected);
    // Once the boot loader leaves, the device is closed and out of HID mode.
    EXPECT_FALSE(machine.GetOpened());
    EXPECT_FALSE(machine.GetHidMode());
    EXPECT_FALSE(machine.GetSent());
}

struct ProgressCase {
    // Each row gives an image length and the progress reports it must produce, before the
    // kUpgradeDone that the test appends.
    size_t length;
    std::vector<Bytes> reports;
};

void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.length << " bytes";
}

class BraskProgressTest : public BraskTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(BraskProgressTest, ProgressReportsCarryThePointsGainedSinceTheLastOne)
{
    ScriptedBrask& machine = Make();
    PlayUpgrade(machine, {});
    ASSERT_TRUE(machine.Open());
    const Bytes image = Image(GetParam().length);
    Send(FirmwareMessage(image, static_cast<uint32_t>(image.size())));
    std::vector<Bytes> expected = GetParam().reports;
    expected.push_back(kUpgradeDone);
    EXPECT_EQ(Reports(), expected);
}

// 16 bytes is one piece worth all 100 points, and 160 bytes are ten pieces of 10 points, each
// reported.
INSTANTIATE_TEST_SUITE_P(Table, BraskProgressTest,
                         ::testing::Values(ProgressCase{16, {Progress(100)}},
                                           ProgressCase{160, std::vector<Bytes>(10, Progress(10))},
                                           // 0.5 a piece: 1.0 after two pieces is not past it, 1.5
                                           // after three is, and carries one whole point.
                                           ProgressCase{3200, std::vector<Bytes>(66, Progress(1))}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) {
                             return std::to_string(info.param.length) + "Bytes";
                         });

// writes and progressReports are the counts at which a failed upgrade must stop.
struct FailedUpgradeCase {
    const char* name;
    size_t length;
    UpgradeScript script;
    size_t writes;
    size_t progressReports;
};

void PrintTo(const FailedUpgradeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BraskFailedUpgradeTest : public BraskTest, public ::testing::WithParamInterface<FailedUpgradeCase> {};

TEST_P(BraskFailedUpgradeTest, EndsWithTheFailureReportAndLeavesBootLoaderMode)
{
    const FailedUpgradeCase& c = GetParam();
    ScriptedBrask& machine = Make();
    PlayUpgrade(machine, c.script);
    ASSERT_TRUE(machine.Open());
    Send(FirmwareMessage(Image(c.length), static_cast<uint32_t>(c.length)));
    EXPECT_EQ(machine.Writes().size(), c.writes);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), c.progressReports + 1);
    EXPECT_EQ(reports.back(), kUpgradeFailed);
    EXPECT_FALSE(machine.GetOpened());
    EXPECT_FALSE(machine.GetHidMode());
}

// SeventeenByteImage writes nothing, and BootLoaderNeverAppears stops after the restart packet.
// BootLoaderStays sends all ten pieces and the restart report, then fails when the serial unit
// does not return. UnpluggedMidImage stops at piece 30 of 100 with 15 reports, at 2 points every
// second piece.
INSTANTIATE_TEST_SUITE_P(
    Table, BraskFailedUpgradeTest,
    ::testing::Values(FailedUpgradeCase{"SeventeenByteImage", 17, {}, 0, 0},
                      FailedUpgradeCase{"BootLoaderNeverAppears", 160, {false, true, 0}, 1, 0},
                      FailedUpgradeCase{"BootLoaderStays", 160, {true, false, 0}, 1 + 1 + 10 + 1, 10},
                      FailedUpgradeCase{"UnpluggedMidImage", 1600, {true, true, 30}, 1 + 1 + 30, 15}),
    [](const ::testing::TestParamInfo<FailedUpgradeCase>& info) { return std::string(info.param.name); });

TEST_F(BraskTest, UpgradeFromTheBootLoaderRestartsItFirst)
{
    ScriptedBrask& machine = Make();
    machine.SetHidMode(true);
    // Starting in HID mode with only the boot loader present, the device writes no restart packet,
    // and its first write is a restart report.
    machine.SetUnits(false, true);
    auto restarts = std::make_shared<std::atomic<int>>(0);
    machine.SetResponder([restarts](ScriptedBrask& m, const Bytes& written) {
        // The first restart report only restarts the boot loader; the last starts the firmware.
        if (written.size() == 64 && written[0] == 8 && ++*restarts == 2)
            m.SetUnits(true, false);
    });
    ASSERT_TRUE(machine.Open());
    Send(FirmwareMessage(Image(32), 32));
    const auto writes = machine.Writes();
    // 32 bytes make two pieces: the first restart report, the erase, two pieces and the final
    // restart report.
    ASSERT_EQ(writes.size(), 1u + 1u + 2u + 1u);
    EXPECT_EQ(writes[0][0], 8);
    EXPECT_EQ(writes[1][0], 4);
    EXPECT_EQ(Reports().back(), kUpgradeDone);
}

}  // namespace
