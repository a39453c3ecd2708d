/*
 * Tests FtdUSB, the FTDI converter transport, and VexaWire's pacing over it. Each case runs
 * against fakes of the FTDI library, serial-port lookup, device-file probe and kernel-driver
 * control installed into Platform, with a recording sleeper in place of real pauses. ScriptedPeer
 * sits on the machine side and collects what the host wrote, while the fake library records every
 * call so that cases can check their order and values. Connect() attaches a machine, connects at
 * 200000 and then clears the recorded calls and pauses, so a case sees only its own. TearDown
 * releases the transport before uninstalling the fakes.
 */
#include "shared/transport/FtdUSB.h"

#include "RecordingSleeper.h"
#include "platform/Platform.h"
#include "platform/fake/FakeDeviceFileProbe.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "platform/fake/FakeSerialPortLookup.h"
#include "platform/fake/FakeKernelDriverControl.h"
#include "shared/families/vexa/VexaWire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The machine side: records what the host wrote and answers each write call with a scripted reply.
class ScriptedPeer : public FtdiMachinePeer {
public:
    // Both this method and Received lock m_mutex, so Received returns a copy that is never taken
    // in the middle of an append.
    void BytesFromHost(const unsigned char* data, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), data, data + length);
    }
    Bytes Received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // The mutex is mutable so that the const Received can still lock it.
    mutable std::mutex m_mutex;
    Bytes m_received;
};

class FtdUSBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sleeper and every fake are installed before m_usb is first used.
        InstallProtocolSleeper(m_sleeper);
        Platform::Install<FtdiLibrary>(m_ftdi);
        Platform::Install<SerialPortLookup>(m_lookup);
        Platform::Install<DeviceFileProbe>(m_probe);
        Platform::Install<KernelDriverControl>(m_driver);
    }
    void TearDown() override
    {
        // The transport goes first, so anything it does on destruction still reaches the installed
        // fakes. A ScaledSleeper at factor 1.0 is put back afterwards.
        m_usb.reset();
        Platform::Install<FtdiLibrary>(nullptr);
        Platform::Install<SerialPortLookup>(nullptr);
        Platform::Install<DeviceFileProbe>(nullptr);
        Platform::Install<KernelDriverControl>(nullptr);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // The serial number given here is the one the divisor test expects the Open call to carry.
    std::shared_ptr<FakeFtdiDevice> AttachMachine()
    {
        return m_ftdi->Attach("FT123456", "Vexa Cutter", m_peer);
    }
    void Connect()
    {
        m_device = AttachMachine();
        ASSERT_TRUE(m_usb->ConnectToVexa(200000));
        // Clearing the records here leaves only the calls and pauses made after connecting.
        m_ftdi->ClearCalls();
        m_sleeper->Clear();
    }
    // This counts the recorded calls of the given kind, for example Close or OpenRefused.
    int Opens(FtdiCall::Kind kind) const { return static_cast<int>(m_ftdi->CallsOf(kind).size()); }

    std::shared_ptr<RecordingSleeper> m_sleeper = std::make_shared<RecordingSleeper>(0.0001);
    std::shared_ptr<FakeFtdiLibrary> m_ftdi = std::make_shared<FakeFtdiLibrary>();
    std::shared_ptr<FakeSerialPortLookup> m_lookup = std::make_shared<FakeSerialPortLookup>();
    std::shared_ptr<FakeDeviceFileProbe> m_probe = std::make_shared<FakeDeviceFileProbe>();
    std::shared_ptr<FakeKernelDriverControl> m_driver = std::make_shared<FakeKernelDriverControl>();
    std::shared_ptr<ScriptedPeer> m_peer = std::make_shared<ScriptedPeer>();
    std::shared_ptr<FakeFtdiDevice> m_device;
    std::shared_ptr<FtdUSB> m_usb = std::make_shared<FtdUSB>();
};

struct DivisorCase {
    unsigned long rate;
    int64_t divisor;
};

class FtdUSBDivisorTest : public FtdUSBTest, public ::testing::WithParamInterface<DivisorCase> {};

// The library's baud-rate call always gets 38400, whatever rate is asked for; the requested rate
// is set through the divisor, yet GetBaudRate still reports the requested rate. Timeouts carries a
// 10000 ms read and a 1000 ms write time-out.
TEST_P(FtdUSBDivisorTest, ConfiguresTheLineInOrderWithTheExactDivisor)
{
    AttachMachine();
    ASSERT_TRUE(m_usb->ConnectToVexa(GetParam().rate));
    const auto calls = m_ftdi->Calls();
    std::vector<FtdiCall::Kind> kinds;
    for (const auto& call : calls)
        kinds.push_back(call.kind);
    EXPECT_EQ(kinds, (std::vector<FtdiCall::Kind>{FtdiCall::Open, FtdiCall::BaudRate, FtdiCall::Divisor,
                                                  FtdiCall::FlowControlNone, FtdiCall::Line8N1, FtdiCall::Timeouts}));
    EXPECT_EQ(calls.at(0).serialNumber, "FT123456");
    EXPECT_EQ(calls.at(1).value, 38400);
    EXPECT_EQ(calls.at(2).value, GetParam().divisor);
    EXPECT_EQ(calls.at(5).value, 10000);
    EXPECT_EQ(calls.at(5).value2, 1000);
    EXPECT_EQ(m_usb->GetBaudRate(), GetParam().rate);
}

// 14400 maps to 0x80D0, the same divisor the rate-change test expects.
INSTANTIATE_TEST_SUITE_P(Rates, FtdUSBDivisorTest,
                         ::testing::Values(DivisorCase{200000, 0x000F}, DivisorCase{14400, 0x80D0},
                                           DivisorCase{38400, 0x804E}));

TEST_F(FtdUSBTest, ConnectingAgainKeepsTheConnectionAndItsRate)
{
    Connect();
    // Connecting again while connected makes no library call and keeps 200000, not 14400.
    EXPECT_TRUE(m_usb->ConnectToVexa(14400));
    EXPECT_TRUE(m_ftdi->Calls().empty());
    EXPECT_EQ(m_usb->GetBaudRate(), 200000u);
}

TEST_F(FtdUSBTest, OpenConverterIsConfiguredAfreshForAnotherRate)
{
    Connect();
    // ChangeBaudRate repeats the configuration steps without a new Open.
    ASSERT_TRUE(m_usb->ChangeBaudRate(14400));
    std::vector<FtdiCall::Kind> kinds;
    for (const auto& call : m_ftdi->Calls())
        kinds.push_back(call.kind);
    EXPECT_EQ(kinds, (std::vector<FtdiCall::Kind>{FtdiCall::BaudRate, FtdiCall::Divisor, FtdiCall::FlowControlNone,
                                                  FtdiCall::Line8N1, FtdiCall::Timeouts}));
    EXPECT_EQ(m_ftdi->CallsOf(FtdiCall::Divisor).at(0).value, 0x80D0);
    EXPECT_EQ(m_usb->GetBaudRate(), 14400u);

    m_usb->DisconnectFromVexa();
    m_ftdi->ClearCalls();
    // Once disconnected, a rate change fails without touching the library.
    EXPECT_FALSE(m_usb->ChangeBaudRate(200000));
    EXPECT_TRUE(m_ftdi->Calls().empty());
}

TEST_F(FtdUSBTest, NoConverterCostsTwentyOpensWithPauses)
{
    // With no device attached, there are 20 refused opens, each followed by a 250 ms pause.
    EXPECT_FALSE(m_usb->ConnectToVexa(200000));
    EXPECT_EQ(Opens(FtdiCall::OpenRefused), 20);
    EXPECT_EQ(m_sleeper->CountOf(250ms), 20);
    EXPECT_FALSE(m_usb->IsConnected());
}

TEST_F(FtdUSBTest, FailedConfigurationStepClosesTheConverter)
{
    AttachMachine();
    m_ftdi->FailConfiguration(FtdiCall::Line8N1);
    // A failure at Line8N1 closes the converter once and never reaches the Timeouts step.
    EXPECT_FALSE(m_usb->ConnectToVexa(200000));
    EXPECT_EQ(Opens(FtdiCall::Close), 1);
    EXPECT_TRUE(m_ftdi->CallsOf(FtdiCall::Timeouts).empty());
    // The converter is free again.
    m_ftdi->ClearCalls();
    // The retry gets a real Open instead of a refused one, which shows the close freed the
    // converter; the connect itself still fails.
    EXPECT_FALSE(m_usb->ConnectToVexa(200000));
    EXPECT_EQ(Opens(FtdiCall::Open), 1);
}

TEST_F(FtdUSBTest, RefusedDivisorDoesNotStopTheConfiguration)
{
    AttachMachine();
    m_ftdi->FailConfiguration(FtdiCall::Divisor);
    // A refused divisor is tolerated, and the connect still succeeds.
    EXPECT_TRUE(m_usb->ConnectToVexa(200000));
}

TEST_F(FtdUSBTest, FixedLengthReadStopsAtTheTimeOut)
{
    Connect();
    m_device->SendToHost({1, 2, 3});
    unsigned char buffer[8] = {};
    // Five bytes are asked for while three wait, so the read returns those three once its time-out
    // ends.
    EXPECT_EQ(m_usb->Read(buffer, 5, 1000ms), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
}

TEST_F(FtdUSBTest, WriteHandsTheWholeBufferOver)
{
    Connect();
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    // The whole buffer goes out in one library write call, unlike the byte-wise write further
    // down.
    EXPECT_EQ(m_usb->Write(data.data(), 7), 7);
    EXPECT_EQ(m_ftdi->WriteCalls(), 1);
    EXPECT_EQ(m_peer->Received(), data);
}

TEST_F(FtdUSBTest, TransfersOnAClosedTransportMoveNothing)
{
    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(m_usb->Write(buffer, 4), 0);
    EXPECT_EQ(m_usb->Read(buffer, 4, 1000ms), 0);
    EXPECT_EQ(m_usb->Drain(4096), 0);
    EXPECT_FALSE(m_usb->IsConnected());
    // Disconnecting a transport that never connected reports success, and neither the library nor
    // the driver control is touched.
    EXPECT_TRUE(m_usb->DisconnectFromVexa());
    EXPECT_TRUE(m_ftdi->Calls().empty());
    EXPECT_TRUE(m_driver->Requests().empty());
}

TEST_F(FtdUSBTest, CloseEndsTheConnection)
{
    Connect();
    // Close and the later calls go through the ByteTransport base, so they are reached through
    // that interface.
    ByteTransport& transport = *m_usb;
    transport.Close();
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(Opens(FtdiCall::Close), 1);
    unsigned char buffer[1] = {7};
    EXPECT_EQ(transport.Write(buffer, 1), 0);
}

TEST_F(FtdUSBTest, DrainDiscardsOnlyWhatWaitsAndNoMoreThanItsBound)
{
    Connect();
    m_device->SendToHost(Bytes(600, 0x55));
    // Of 600 waiting bytes, the first drain stops at its bound of 300 and the second takes the
    // remaining 300.
    EXPECT_EQ(m_usb->Drain(300), 300);
    EXPECT_EQ(m_usb->Drain(4096), 300);
    // Nothing waits: the drain does not wait for a read time-out.
    EXPECT_EQ(m_usb->Drain(4096), 0);
    m_device->SendToHost({0x0A});
    unsigned char buffer[1] = {};
    EXPECT_EQ(m_usb->Read(buffer, 1, 1000ms), 1);
    EXPECT_EQ(buffer[0], 0x0A);
}

TEST_F(FtdUSBTest, EachReadSetsItsOwnTimeOutOnlyWhenItChanges)
{
    Connect();
    m_device->SendToHost({9, 9, 9});
    unsigned char buffer[3] = {};
    // The configured 10 s read time-out is in force after the connect.
    EXPECT_EQ(m_usb->Read(buffer, 1, 10000ms), 1);
    EXPECT_TRUE(m_ftdi->CallsOf(FtdiCall::Timeouts).empty());
    EXPECT_EQ(m_usb->Read(buffer, 1, 30000ms), 1);
    EXPECT_EQ(m_usb->Read(buffer, 1, 30000ms), 1);
    // The three bytes sent have been used up, so this read gets nothing.
    EXPECT_EQ(m_usb->Read(buffer, 1, 1000ms), 0);
    const auto timeouts = m_ftdi->CallsOf(FtdiCall::Timeouts);
    ASSERT_EQ(timeouts.size(), 2u);
    EXPECT_EQ(timeouts[0].value, 30000);
    EXPECT_EQ(timeouts[0].value2, 1000);
    EXPECT_EQ(timeouts[1].value, 1000);
    EXPECT_EQ(timeouts[1].value2, 1000);
}

// The serial cutter's pacing, over the FTDI transport.
using VexaWireTest = FtdUSBTest;

TEST_F(VexaWireTest, LengthPrefixedReads)
{
    Connect();
    VexaWire wire(*m_usb);
    unsigned char buffer[VexaWire::kPrefixedReadBuffer] = {};
    m_device->SendToHost({0x00});
    // A zero prefix announces nothing more, so the read returns the prefix byte alone.
    EXPECT_EQ(wire.Read(buffer, VexaWire::kPrefixedRead, 1000ms), 1);

    // The machine announces 6 bytes and stops after 2.
    m_device->SendToHost({0x06, 0xA1, 0xA2});
    EXPECT_EQ(wire.Read(buffer, VexaWire::kPrefixedRead, 1000ms), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x06, 0xA1, 0xA2}));

    // The whole announced answer, and nothing of what follows it.
    m_device->SendToHost({0x02, 0xB1, 0xB2, 0xC1});
    EXPECT_EQ(wire.Read(buffer, VexaWire::kPrefixedRead, 1000ms), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x02, 0xB1, 0xB2}));
    // A count of 1 takes the byte left behind by the prefixed read.
    EXPECT_EQ(wire.Read(buffer, 1, 1000ms), 1);
    EXPECT_EQ(buffer[0], 0xC1);

    // Nothing at all.
    EXPECT_EQ(wire.Read(buffer, VexaWire::kPrefixedRead, 1000ms), 0);
}

TEST_F(VexaWireTest, ByteWiseWriteMakesOneCallPerByteWithPausesBetween)
{
    Connect();
    VexaWire wire(*m_usb);
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes make seven write calls, with a 700 µs pause between neighbours: 6 pauses, and
    // none after the last byte.
    EXPECT_EQ(wire.WriteByteWise(data.data(), 7), 7);
    EXPECT_EQ(m_ftdi->WriteCalls(), 7);
    EXPECT_EQ(m_sleeper->CountOf(700us), 6);
    EXPECT_EQ(m_sleeper->Pauses().size(), 6u);
    EXPECT_EQ(m_peer->Received(), data);
}

TEST_F(VexaWireTest, WriteReadGivesUpAfterFiveAttemptsOnASilentMachine)
{
    Connect();
    VexaWire wire(*m_usb);
    const Bytes query = {0x04, 0x12, 0x00, 0x00, 0x00};
    unsigned char reply[7] = {};
    // With no reply, the 5-byte query is sent five times, giving 25 bytes, with a 200 ms pause
    // between attempts, giving 4 pauses.
    EXPECT_EQ(wire.WriteRead(query.data(), 5, reply, 7, 1000ms), 0);
    EXPECT_EQ(m_peer->Received().size(), 25u);
    EXPECT_EQ(m_sleeper->CountOf(200ms), 4);
}

TEST_F(VexaWireTest, NothingMovesOnAClosedTransport)
{
    VexaWire wire(*m_usb);
    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(wire.WriteByteWise(buffer, 4), 0);
    EXPECT_EQ(wire.Read(buffer, VexaWire::kPrefixedRead, 1000ms), 0);
    EXPECT_EQ(wire.WriteRead(buffer, 4, buffer, 4, 1000ms), 0);
    // On a closed transport, no pause is taken and no library call is made.
    EXPECT_TRUE(m_sleeper->Pauses().empty());
    EXPECT_TRUE(m_ftdi->Calls().empty());
}

TEST_F(FtdUSBTest, EnumerateGivesTheFirstDescription)
{
    char description[64];
    // With no device attached, enumeration reports none.
    EXPECT_FALSE(m_usb->EnumerateVexas(description));
    m_ftdi->Attach("A", std::string(80, 'd'), m_peer);
    m_ftdi->Attach("B", "second", m_peer);
    ASSERT_TRUE(m_usb->EnumerateVexas(description));
    // The first device's 80-character description is cut to 63 characters plus the terminator to
    // fit the 64-byte buffer; the second device is ignored.
    EXPECT_EQ(std::string(description), std::string(63, 'd'));
}

TEST_F(FtdUSBTest, KernelDriverHoldingTheConverterIsUnloadedAndLoadedAgainOnDisconnect)
{
    AttachMachine();
    m_lookup->SetKernelDriverHolds(true);
    m_ftdi->FailNextOpens(2);
    // Two failed opens each trigger an install and an unload before the third open succeeds. With
    // no path given, the lookup reports /dev/null, which is probed once per failure.
    ASSERT_TRUE(m_usb->ConnectToVexa(200000));
    EXPECT_EQ(m_driver->Requests(), (std::vector<std::string>{"install", "unload", "install", "unload"}));
    EXPECT_EQ(m_probe->Probed(), (std::vector<std::string>{"/dev/null", "/dev/null"}));
    EXPECT_TRUE(m_usb->GetKextUnloaded());

    m_usb->DisconnectFromVexa();
    m_usb->DisconnectFromVexa();
    // The two disconnects add two requests to the four, and the last of them is load.
    EXPECT_EQ(m_driver->Requests().size(), 6u);
    EXPECT_EQ(m_driver->Requests().back(), "load");
}

TEST_F(FtdUSBTest, HelperThatCannotBeInstalledIsNotAskedToUnload)
{
    AttachMachine();
    m_lookup->SetKernelDriverHolds(true);
    m_driver->SetInstallResult(false);
    m_ftdi->FailNextOpens(1);
    // A failed install means there is no unload, and the disconnect makes no load request either.
    ASSERT_TRUE(m_usb->ConnectToVexa(200000));
    m_usb->DisconnectFromVexa();
    EXPECT_EQ(m_driver->Requests(), (std::vector<std::string>{"install"}));
}

TEST_F(FtdUSBTest, NoKernelTtyMeansNoHelperRequests)
{
    AttachMachine();
    m_ftdi->FailNextOpens(3);
    ASSERT_TRUE(m_usb->ConnectToVexa(200000));
    // Each of the three failed opens looks up a kernel tty, but none is held, so nothing is probed
    // or requested.
    EXPECT_EQ(m_lookup->Lookups(), 3);
    EXPECT_TRUE(m_probe->Probed().empty());
    EXPECT_TRUE(m_driver->Requests().empty());
}

TEST_F(FtdUSBTest, KernelTtyThatDoesNotOpenMeansNoHelperRequests)
{
    AttachMachine();
    m_lookup->SetKernelDriverHolds(true, "/dev/ttyUSB7");
    m_probe->SetOpens(false);
    m_ftdi->FailNextOpens(2);
    ASSERT_TRUE(m_usb->ConnectToVexa(200000));
    // The reported tty is probed after each failed open, but since it does not open, no helper
    // request is made and no unload is recorded.
    EXPECT_EQ(m_probe->Probed(), (std::vector<std::string>{"/dev/ttyUSB7", "/dev/ttyUSB7"}));
    EXPECT_TRUE(m_driver->Requests().empty());
    EXPECT_FALSE(m_usb->GetKextUnloaded());
}

}  // namespace
