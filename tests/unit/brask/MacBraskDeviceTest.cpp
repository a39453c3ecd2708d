/*
 * Drives MacBraskDevice against units on the fake bus installed as the platform. Before each test
 * the fixture plugs the cutter's serial unit and builds the driver, and after each test it closes
 * the driver. MacBraskHidTest swaps the serial unit for the boot loader's HID unit and turns HID
 * mode on before Open. The serial tests cover which unit is opened, how the first byte of a reply
 * decides a read, read time-outs and a Close during a waiting transfer. The upgrade table sends a
 * firmware message in serial mode and follows the machine through BootLoaderPeer into the boot
 * loader and, when it finishes, back to serial.
 */
#include "shared/families/brask/MacBraskDevice.h"

#include "platform/Platform.h"
#include "platform/Sleeper.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidPeer.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"
#include "shared/devices/DriverServices.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr int kVendor = MacBraskDevice::kVendorId;

class MacBraskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus->InstallAsPlatform();
        m_serial = m_bus->PlugSerial(kVendor, MacBraskDevice::kSerialProductId);
        // An assertion here ends the test before its body runs, so no test works with a missing
        // unit.
        ASSERT_TRUE(m_serial && m_serial->Valid());
    }
    // Runs after every test, including those that already closed the driver themselves.
    void TearDown() override { m_device->Close(); }

    // What the driver wrote, as the unit receives it: the serial link writes in pieces, which may
    // come apart.
    Bytes ReceiveFromDriver(size_t count)
    {
        Bytes received;
        // Stops at the first empty piece, which means a full second with nothing, so a short
        // transfer returns fewer bytes and fails the comparison instead of hanging.
        while (received.size() < count) {
            const Bytes piece = m_serial->Receive(count - received.size(), 1000);
            if (piece.empty())
                break;
            received.insert(received.end(), piece.begin(), piece.end());
        }
        return received;
    }

    int Read(int length)
    {
        // Each read starts from 256 bytes of 0xEE, so leftovers of an earlier read never pass for
        // delivered bytes.
        m_buffer.assign(256, 0xEE);
        return m_device->ReadBuffer(m_buffer.data(), length);
    }

    std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    std::shared_ptr<FakeSerialUnit> m_serial;
    std::shared_ptr<MacBraskDevice> m_device = std::make_shared<MacBraskDevice>("usb\\vid_20d3&pid_0009", DriverServices{});
    Bytes m_buffer;
};

TEST_F(MacBraskTest, OpensTheCuttersSerialUnitOnly)
{
    // Same vendor, other product: the driver must pass this unit over, so it gets nothing while
    // the 40 bytes reach the cutter's serial unit.
    auto other = m_bus->PlugSerial(kVendor, 0x000C);
    ASSERT_TRUE(m_device->Open());
    Bytes out(40);
    // Bytes 1 to 40, so a lost, repeated or reordered piece shows in the comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(m_device->WriteBuffer(out.data(), 40), 40);
    EXPECT_EQ(ReceiveFromDriver(40), out);
    EXPECT_TRUE(other->Receive(1, 50).empty());
}

// One row holds the bytes the unit sends, the length passed to ReadBuffer (-1 in the prefixed
// rows), the expected result, the bytes expected at the start of the buffer and the bytes that
// must still wait on the line afterwards.
struct SerialReadCase {
    const char* name;
    Bytes fromMachine;
    int asked;
    int result;
    Bytes delivered;
    Bytes leftOnTheLine;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const SerialReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class MacBraskSerialReadTest : public MacBraskTest, public ::testing::WithParamInterface<SerialReadCase> {};

TEST_P(MacBraskSerialReadTest, CountByteDecidesWhatIsRead)
{
    const SerialReadCase& c = GetParam();
    ASSERT_TRUE(m_device->Open());
    m_device->SetReadTimeout(500);
    ASSERT_TRUE(m_serial->Send(c.fromMachine));
    EXPECT_EQ(Read(c.asked), c.result);
    // Only the first delivered.size() bytes are compared, and none for the refused rows.
    EXPECT_EQ(Bytes(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(c.delivered.size())), c.delivered);
    // The rest is read as the next reply leads it.
    const int left = static_cast<int>(c.leftOnTheLine.size());
    // Leftovers are read with their exact count; in PrefixedTakesWhatTheCountSays that is Read(3)
    // taking {2, 1, 1}.
    if (left > 0) {
        EXPECT_EQ(Read(left), left);
        EXPECT_EQ(Bytes(m_buffer.begin(), m_buffer.begin() + left), c.leftOnTheLine);
    }
    // With no time-out left, a prefixed read that returns 0 proves nothing more waited on the
    // line.
    m_device->SetReadTimeout(0);
    EXPECT_EQ(Read(BraskDevice::kPrefixedRead), 0);
}

// In CountMatches the count byte 4 plus its four bytes fill the asked 5. In
// PrefixedTakesWhatTheCountSays the count 3 makes the read return 4 bytes and leave {2, 1, 1}. In
// VersionReplyOfCountFourIsRefused the count byte is taken, the read returns -7 and {3, 7, 7, 7}
// stays. A leading zero gives -6 and is taken alone, so ZeroCountPrefixed leaves {4, 1, 2, 3, 4}.
// Zeros after a count are data.
INSTANTIATE_TEST_SUITE_P(
    Table, MacBraskSerialReadTest,
    ::testing::Values(SerialReadCase{"CountMatches", {4, 1, 2, 3, 4}, 5, 5, {4, 1, 2, 3, 4}, {}},
                      SerialReadCase{"PrefixedTakesWhatTheCountSays", {3, 9, 8, 7, 2, 1, 1}, -1, 4, {3, 9, 8, 7}, {2, 1, 1}},
                      SerialReadCase{"VersionReplyOfCountFourIsRefused", {4, 3, 7, 7, 7}, 7, -7, {}, {3, 7, 7, 7}},
                      SerialReadCase{"ZerosAnsweringASealedPacket", Bytes(17, 0), 17, -6, {}, {}},
                      SerialReadCase{"OneZeroByte", {0}, 1, -6, {}, {}},
                      SerialReadCase{"ZeroCountPrefixed", {0, 4, 1, 2, 3, 4}, -1, -6, {}, {4, 1, 2, 3, 4}},
                      SerialReadCase{"ZerosInsideAReplyAreData", {4, 0, 0, 0, 0}, 5, 5, {4, 0, 0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<SerialReadCase>& info) { return std::string(info.param.name); });

TEST_F(MacBraskTest, ShortReadTimeOutDoesNotWaitForALateReplyAndALongerOneDoes)
{
    ASSERT_TRUE(m_device->Open());
    // The time-out is 50 ms, against a reply that is sent after 200 ms.
    m_device->SetReadTimeout(50);
    // Well past the time-out, so that a read that outwaits it takes the reply and fails the test.
    auto late = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(200ms);
        m_serial->Send({2, 5, 6});
    });
    // 0: the read timed out with nothing.
    EXPECT_EQ(Read(3), 0);
    late.get();
    m_device->SetReadTimeout(0);
    // The late reply stayed on the line, so a read with time-out 0 takes all three bytes.
    EXPECT_EQ(Read(3), 3);

    m_device->SetReadTimeout(3000);
    // Takes the reading thread's kernel id, so the helper can tell when the read has gone to sleep
    // waiting.
    const pid_t reader = KernelThreadId();
    auto whileWaiting = std::async(std::launch::async, [this, reader] {
        // The reply is sent only after the reader is asleep, so a result of 3 means the 3 s read
        // waited for it rather than finding it already there.
        EXPECT_TRUE(WaitUntilAsleep(reader)) << "the read never waited";
        m_serial->Send({2, 5, 6});
    });
    EXPECT_EQ(Read(3), 3);
    EXPECT_EQ(Bytes(m_buffer.begin(), m_buffer.begin() + 3), (Bytes{2, 5, 6}));
    whileWaiting.get();
}

TEST_F(MacBraskTest, CloseEndsATransferWaitingForItsReplyOnAnotherThread)
{
    ASSERT_TRUE(m_device->Open());
    auto cut = std::async(std::launch::async, [this] {
        // A cut packet waits 30 s for its answer.
        return m_device->SendCutCommand(Encryptor::CutLine, 5.0f, 5.0f, 0);
    });
    // The cut packet's 14 bytes have reached the unit, so the Close below comes while the transfer
    // waits for its answer.
    EXPECT_EQ(m_serial->Receive(14, 2000).size(), 14u);
    m_device->Close();
    // Five seconds is far below the answer wait, so readiness here means Close cut the wait short.
    ASSERT_EQ(cut.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cut.get(), -1);
    EXPECT_FALSE(m_device->GetOpened());
    unsigned char byte = 1;
    // A closed driver writes nothing.
    EXPECT_EQ(m_device->WriteBuffer(&byte, 1), 0);
}

TEST_F(MacBraskTest, UnknownCommandsAnswerIsReadByItsCountByte)
{
    ASSERT_TRUE(m_device->Open());
    std::vector<Bytes> reports;
    m_device->m_dataReadSignal.connect([&reports](std::shared_ptr<Device>, int, unsigned char* data, int len) {
        reports.emplace_back(data, data + len);
    });
    // The machine answers only the exact packet, so a wrongly written packet gets no reply and
    // leaves the report list empty.
    auto machine = std::async(std::launch::async, [this] {
        if (m_serial->Receive(5, 2000) == Bytes{0x04, 0x31, 0x00, 0x00, 0x00})
            m_serial->Send({0x08, 0x31, 1, 2, 3, 4, 5, 6, 7});
    });
    Bytes packet = {0x04, 0x31, 0x00, 0x00, 0x00};
    m_device->ProcessMessage(packet.data(), 5);
    machine.get();
    m_device->m_dataReadSignal.disconnect_all_slots();
    // The reply's count byte 8 covers the eight bytes after it, so the whole nine-byte reply is
    // reported once.
    EXPECT_EQ(reports, (std::vector<Bytes>{{0x08, 0x31, 1, 2, 3, 4, 5, 6, 7}}));
}

class MacBraskHidTest : public MacBraskTest {
protected:
    // HID mode is set before the test's Open, so Open looks for the boot loader, which is the only
    // unit left on the bus.
    void SetUp() override
    {
        MacBraskTest::SetUp();
        m_serial->Unplug();
        m_bootLoader = m_bus->PlugHid(kVendor, MacBraskDevice::kBootLoaderProductId);
        m_device->SetHidMode(true);
    }

    std::shared_ptr<FakeHidUnit> m_bootLoader;
};

TEST_F(MacBraskHidTest, WritesAreOutputReportsWithIdOneAndReadsTakeInputReports)
{
    ASSERT_TRUE(m_device->Open());
    Bytes report(64, 0);
    report[0] = 4;
    EXPECT_EQ(m_device->WriteBuffer(report.data(), 64), 64);
    Bytes expected = {1};
    expected.insert(expected.end(), report.begin(), report.end());
    // The driver puts report id 1 in front of the 64 bytes, so the unit sees one 65-byte output
    // report.
    EXPECT_EQ(m_bootLoader->OutputReports(), std::vector<Bytes>{expected});

    m_device->SetReadTimeout(1000);
    m_bootLoader->SendInputReport({9, 8, 7});
    // Asked for 64, the read returns the three bytes of the single input report.
    EXPECT_EQ(Read(64), 3);
    EXPECT_EQ(Bytes(m_buffer.begin(), m_buffer.begin() + 3), (Bytes{9, 8, 7}));
}

TEST_F(MacBraskHidTest, VerifiedOpenDoesNotTrustAHandleToAUnitThatLeft)
{
    // Protocol waits are scaled to zero for this test and set back to 1.0 at its end.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
    ASSERT_TRUE(m_device->Open());
    EXPECT_TRUE(m_device->VerifiedOpen(3));
    m_bus->UnplugHid(m_bootLoader);
    // The handle from the first Open is still held, yet with the unit gone VerifiedOpen fails and
    // leaves the driver closed.
    EXPECT_FALSE(m_device->VerifiedOpen(3));
    EXPECT_FALSE(m_device->GetOpened());

    auto back = m_bus->PlugHid(kVendor, MacBraskDevice::kBootLoaderProductId);
    // The plugged-back unit is a new one; the write landing on it shows that the driver opened it
    // afresh.
    EXPECT_TRUE(m_device->VerifiedOpen(3));
    Bytes report(64, 0);
    EXPECT_EQ(m_device->WriteBuffer(report.data(), 64), 64);
    EXPECT_EQ(back->OutputReports().size(), 1u);
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
}

// The boot loader on the fake bus: it takes the upgrade's reports and, at the restart report that
// ends the upgrade, leaves the bus and brings the serial unit back. unplugAtPiece > 0 takes it
// away at that piece without a serial unit to follow.
class BootLoaderPeer : public FakeHidPeer {
public:
    // With unplugAtPiece 0 the piece count, which starts at 1, never matches, so only the restart
    // report ends the session.
    BootLoaderPeer(std::shared_ptr<FakeBus> bus, int unplugAtPiece) : m_bus(std::move(bus)), m_unplugAtPiece(unplugAtPiece)
    {
    }
    // Set after PlugHid returns, since the peer is handed to PlugHid before the unit exists.
    void SetUnit(std::shared_ptr<FakeHidUnit> unit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unit = std::move(unit);
    }
    // Copies under the same lock that OnOutputReport holds.
    std::vector<unsigned char> Kinds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kinds;
    }
    std::shared_ptr<FakeSerialUnit> ReturnedSerial()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_serial;
    }
    void OnOutputReport(FakeHidUnit&, const std::vector<unsigned char>& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every report must be 65 bytes led by kOutputReportId; its second byte is recorded as its
        // kind.
        ASSERT_EQ(report.size(), 65u);
        ASSERT_EQ(report[0], MacBraskDevice::kOutputReportId);
        m_kinds.push_back(report[1]);
        // Kind 5 is counted as a piece, and at piece unplugAtPiece the unit leaves with no serial
        // unit after it. Kind 8 unplugs the unit and plugs the serial unit back, which
        // ReturnedSerial then reports.
        if (report[1] == 5 && ++m_pieces == m_unplugAtPiece) {
            m_bus->UnplugHid(m_unit.lock());
        } else if (report[1] == 8) {
            m_bus->UnplugHid(m_unit.lock());
            m_serial = m_bus->PlugSerial(kVendor, MacBraskDevice::kSerialProductId);
        }
    }

private:
    const std::shared_ptr<FakeBus> m_bus;
    const int m_unplugAtPiece;
    std::mutex m_mutex;
    // The unit owns its peer: a strong reference back would keep both alive for ever.
    std::weak_ptr<FakeHidUnit> m_unit;
    std::vector<unsigned char> m_kinds;
    // Counts the kind-5 reports seen so far.
    int m_pieces = 0;
    std::shared_ptr<FakeSerialUnit> m_serial;
};

// unplugAtPiece goes to BootLoaderPeer; reportKinds is the kinds the peer must see, in order;
// outcome is the last report the driver signals.
struct UpgradeCase {
    const char* name;
    int unplugAtPiece;
    std::vector<unsigned char> reportKinds;
    Bytes outcome;
};

void PrintTo(const UpgradeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MacBraskUpgradeTest : public MacBraskTest, public ::testing::WithParamInterface<UpgradeCase> {
protected:
    // The base closes the driver first, then the real-time sleeper goes back for later tests.
    void TearDown() override
    {
        MacBraskTest::TearDown();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }
};

TEST_P(MacBraskUpgradeTest, UpgradeFollowsTheMachineFromSerialToBootLoaderAndBack)
{
    const UpgradeCase& c = GetParam();
    // Waits run at a tenth of their length so the upgrade finishes quickly.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.1));
    auto peer = std::make_shared<BootLoaderPeer>(m_bus, c.unplugAtPiece);
    std::vector<Bytes> reports;
    m_device->m_dataReadSignal.connect([&reports](std::shared_ptr<Device>, int, unsigned char* data, int len) {
        reports.emplace_back(data, data + len);
    });
    ASSERT_TRUE(m_device->Open());
    // The machine restarts into its boot loader when told to.
    auto machine = std::async(std::launch::async, [this, peer] {
        // Only this exact five-byte packet sends the machine into its boot loader. Anything else,
        // or five seconds of nothing, leaves it on serial, and the kinds check then fails.
        if (m_serial->Receive(5, 5000) != Bytes{0x04, 0x63, 0x0D, 0x0E, 0x0A})
            return;
        m_serial->Unplug();
        // The peer is given to the fake HID unit so it sees every output report.
        peer->SetUnit(m_bus->PlugHid(kVendor, MacBraskDevice::kBootLoaderProductId, peer));
    });
    // 166 bytes: a six-byte head whose third byte, 160, matches the 160 bytes of 0x5C appended
    // after it.
    Bytes message = {0x00, 0x55, 160, 0, 0, 0};
    message.resize(message.size() + 160, 0x5C);
    m_device->ProcessMessage(message.data(), static_cast<int>(message.size()));
    machine.get();
    m_device->m_dataReadSignal.disconnect_all_slots();

    EXPECT_EQ(peer->Kinds(), c.reportKinds);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), c.outcome);
    // In both rows the driver ends closed and out of HID mode.
    EXPECT_FALSE(m_device->GetOpened());
    EXPECT_FALSE(m_device->GetHidMode());
    // The machine is found again in serial mode when it came back.
    EXPECT_EQ(m_device->Open(), peer->ReturnedSerial() != nullptr);
}

// Completes: one kind-4 report, ten pieces, then the restart. UnpluggedMidImage: the unit leaves
// at the fourth piece, and the reported outcome differs from the completed one only in its second
// byte, 0x00 against 0x01.
INSTANTIATE_TEST_SUITE_P(
    Table, MacBraskUpgradeTest,
    ::testing::Values(UpgradeCase{"Completes", 0, {4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 8}, {0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF}},
                      UpgradeCase{"UnpluggedMidImage", 4, {4, 5, 5, 5, 5}, {0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

}  // namespace
