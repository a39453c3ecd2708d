/*
 * Tests the fake FTDI library: attaching and unplugging converters, opening by serial with
 * exclusivity and scripted failures, the call log, the line rate derived from a baud rate or a raw
 * divisor, and bytes carried through a machine peer. SetUp installs a ScaledSleeper with factor
 * 0.001, and TearDown installs one with factor 1.0. SetUp also attaches "VX01" with an EchoPeer
 * that holds its device back through a weak_ptr.
 */
#include "platform/Sleeper.h"
#include "platform/fake/FakeFtdiLibrary.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Hands every written byte back to the host, doubled by one, and counts opens and closes.
class EchoPeer : public FtdiMachinePeer {
public:
    void BytesFromHost(const unsigned char* data, size_t length) override
    {
        std::vector<uint8_t> reply(data, data + length);
        for (auto& byte : reply)
            byte = static_cast<uint8_t>(byte + 1);
        if (auto device = m_device.lock())
            device->SendToHost(reply);
    }
    void HostOpened() override { ++opened; }
    void HostClosed() override { ++closed; }

    // The device outlives and owns its peer, as the expiry test shows. A shared_ptr back to the
    // device would make a cycle that keeps both alive.
    std::weak_ptr<FakeFtdiDevice> m_device;
    int opened = 0;
    int closed = 0;
};

class FakeFtdiLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.001));
        m_peer = std::make_shared<EchoPeer>();
        m_device = m_library.Attach("VX01", "Vexa cutter", m_peer);
        // The device exists only once Attach returns, so the back link is set afterwards.
        m_peer->m_device = m_device;
    }
    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    FakeFtdiLibrary m_library;
    std::shared_ptr<EchoPeer> m_peer;
    std::shared_ptr<FakeFtdiDevice> m_device;
};

TEST_F(FakeFtdiLibraryTest, ListsAttachedConvertersInOrder)
{
    m_library.Attach("VX02", "Second", nullptr);
    EXPECT_EQ(m_library.CountDevices(), 2);
    ASSERT_TRUE(m_library.DeviceAt(0));
    EXPECT_EQ(m_library.DeviceAt(0)->serialNumber, "VX01");
    EXPECT_EQ(m_library.DeviceAt(0)->description, "Vexa cutter");
    EXPECT_EQ(m_library.DeviceAt(1)->serialNumber, "VX02");
    // An index past the end, or a negative one, gives no device rather than failing.
    EXPECT_FALSE(m_library.DeviceAt(2));
    EXPECT_FALSE(m_library.DeviceAt(-1));
}

// A bridge in simulation mode unplugs and plugs its converter over and over: an unplugged one goes,
// with the machine behind it, once another is attached.
TEST_F(FakeFtdiLibraryTest, AnUnpluggedConverterAndItsMachineAreLetGo)
{
    auto peer = std::make_shared<EchoPeer>();
    const std::weak_ptr<EchoPeer> machine = peer;
    const std::weak_ptr<FakeFtdiDevice> converter = m_library.Attach("VX02", "Second", std::move(peer));
    m_library.Unplug("VX02");
    m_library.Attach("VX02", "Second again", nullptr);
    EXPECT_TRUE(converter.expired());
    EXPECT_TRUE(machine.expired());
    // The count of 2 is VX01 plus the new VX02. The unplugged converter is no longer listed.
    ASSERT_EQ(m_library.CountDevices(), 2);
    EXPECT_EQ(m_library.DeviceAt(1)->description, "Second again");
}

// With recording off nothing is kept, whoever makes the call (library or handle), while the calls
// still work and fail as told.
TEST_F(FakeFtdiLibraryTest, CallsAreNotKeptWithRecordingOff)
{
    m_library.RecordCalls(false);
    m_library.FailConfiguration(FtdiCall::Line8N1);
    // No converter "VX09" is attached, so this open fails while recording is off.
    EXPECT_FALSE(m_library.OpenBySerial("VX09"));
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->SetBaudRate(38400));
    EXPECT_FALSE(handle->SetLine8N1());
    handle.reset();
    EXPECT_TRUE(m_library.Calls().empty());
    // The peer still hears the close even though the call log stays empty.
    EXPECT_EQ(m_peer->closed, 1);
}

TEST_F(FakeFtdiLibraryTest, RecordsEveryConfigurationCallWithItsValues)
{
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->SetBaudRate(38400));
    EXPECT_TRUE(handle->SetDivisor(0x80D0));
    EXPECT_TRUE(handle->SetFlowControlNone());
    EXPECT_TRUE(handle->SetLine8N1());
    EXPECT_TRUE(handle->SetTimeouts(10000ms, 1000ms));
    handle.reset();

    const auto calls = m_library.Calls();
    // Open and Close bracket the five configuration calls in the order they were made.
    const std::vector<FtdiCall::Kind> kinds = {FtdiCall::Open,           FtdiCall::BaudRate, FtdiCall::Divisor,
                                               FtdiCall::FlowControlNone, FtdiCall::Line8N1,  FtdiCall::Timeouts,
                                               FtdiCall::Close};
    ASSERT_EQ(calls.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(calls[i].kind, kinds[i]) << "call " << i;
        EXPECT_EQ(calls[i].serialNumber, "VX01");
    }
    EXPECT_EQ(calls[1].value, 38400);
    EXPECT_EQ(calls[2].value, 0x80D0);
    // SetTimeouts(10000ms, 1000ms) is recorded in milliseconds: 10000 in value and 1000 in value2.
    EXPECT_EQ(calls[5].value, 10000);
    EXPECT_EQ(calls[5].value2, 1000);
    EXPECT_EQ(m_peer->opened, 1);
    EXPECT_EQ(m_peer->closed, 1);
}

// The machine behind the converter hears the rate the chip makes of the host's settings: a standard
// rate as given, a raw divisor by the chip's clock and its sub-integer code.
TEST_F(FakeFtdiLibraryTest, LineRunsAtTheRateTheHostLastSet)
{
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_DOUBLE_EQ(m_device->LineRate(), FakeFtdiDevice::kDefaultRate);
    ASSERT_TRUE(handle->SetBaudRate(38400));
    EXPECT_DOUBLE_EQ(m_device->LineRate(), 38400.0);
    // For 0x80D0, the low bits 0xD0 give 208 and the bits 0x8000 give code 2, so the rate is
    // 3,000,000 / 208.25, about 14,406. For 0x000F the rate is 3,000,000 / 15, which is 200,000.
    const std::pair<uint32_t, double> divisors[] = {
        {0x000F, 200000.0},               // 3 MHz / 15
        {0x80D0, 3000000.0 / 208.25},     // code 2: a quarter
        {0x4010, 3000000.0 / 16.5},       // code 1: a half
        {0xC010, 3000000.0 / 16.125},     // code 3: an eighth
        {0x10010, 3000000.0 / 16.375},    // code 4: the bit above 15
        {0x0000, 3000000.0},              // the fixed rates
        {0x0001, 2000000.0},
    };
    for (const auto& [divisor, rate] : divisors) {
        ASSERT_TRUE(handle->SetDivisor(divisor));
        EXPECT_DOUBLE_EQ(m_device->LineRate(), rate) << std::hex << divisor;
    }
    handle.reset();
    handle = m_library.OpenBySerial("VX01");
    // Reopening resets the line rate to kDefaultRate even though the last divisor set was 0x0001.
    EXPECT_DOUBLE_EQ(m_device->LineRate(), FakeFtdiDevice::kDefaultRate) << "a new open starts afresh";
}

TEST_F(FakeFtdiLibraryTest, AChosenConfigurationStepFailsButIsRecorded)
{
    // The failure is set before the open, and it applies only to Line8N1. SetFlowControlNone still
    // succeeds, and the failed call is still logged.
    m_library.FailConfiguration(FtdiCall::Line8N1);
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->SetFlowControlNone());
    EXPECT_FALSE(handle->SetLine8N1());
    EXPECT_EQ(m_library.CallsOf(FtdiCall::Line8N1).size(), 1u);
}

TEST_F(FakeFtdiLibraryTest, OpensFailAsToldAndAreExclusive)
{
    // The first two opens are refused. The third succeeds, the fourth is refused because the
    // converter is in use, and "NOPE" is refused as unknown, which makes four OpenRefused entries.
    // The open after the reset makes a second Open.
    m_library.FailNextOpens(2);
    EXPECT_FALSE(m_library.OpenBySerial("VX01"));
    EXPECT_FALSE(m_library.OpenBySerial("VX01"));
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_FALSE(m_library.OpenBySerial("VX01")) << "a second open of a converter in use";
    EXPECT_FALSE(m_library.OpenBySerial("NOPE"));
    handle.reset();
    // The handle returned here is a temporary, closed at the end of the statement.
    EXPECT_TRUE(m_library.OpenBySerial("VX01")) << "closing frees the converter";
    EXPECT_EQ(m_library.CallsOf(FtdiCall::OpenRefused).size(), 4u);
    EXPECT_EQ(m_library.CallsOf(FtdiCall::Open).size(), 2u);
}

TEST_F(FakeFtdiLibraryTest, CarriesBytesBothWaysAndCountsTheReceiveQueue)
{
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    handle->SetTimeouts(1000ms, 1000ms);
    const unsigned char out[] = {1, 2, 3};
    EXPECT_EQ(handle->Write(out, 3), 3);
    // The echo peer's reply is already queued when Write returns: three bytes, {2, 3, 4}.
    EXPECT_EQ(handle->ReceiveQueueCount(), 3);
    EXPECT_EQ(m_library.WriteCalls(), 1);

    unsigned char in[8] = {};
    EXPECT_EQ(handle->Read(in, 2), 2);
    EXPECT_EQ(in[0], 2);
    EXPECT_EQ(in[1], 3);
    // Only the byte 4 is left, so asking for four returns one at the time-out.
    EXPECT_EQ(handle->Read(in, 4), 1) << "a short read at the time-out delivers what came";
    EXPECT_EQ(in[0], 4);
    // An empty queue gives 0, not an error. The value -1 comes only after an unplug.
    EXPECT_EQ(handle->Read(in, 1), 0);
}

TEST_F(FakeFtdiLibraryTest, BytesSentWhileThePortIsClosedAreLostAndOpenEmptiesTheQueue)
{
    // These bytes arrive while no handle is open, so the queue a new handle sees is empty.
    m_device->SendToHost({9, 9});
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->ReceiveQueueCount(), 0);
}

TEST_F(FakeFtdiLibraryTest, UnplugFailsEveryTransferAndWakesABlockedRead)
{
    auto handle = m_library.OpenBySerial("VX01");
    ASSERT_TRUE(handle);
    handle->SetTimeouts(std::chrono::hours(1000), 1000ms);  // the read can only end by the unplug

    int readResult = 0;
    // Whether the Read starts before or after Unplug, it is expected to return -1.
    std::thread reader([&] {
        unsigned char in[4];
        readResult = handle->Read(in, 4);
    });
    m_library.Unplug("VX01");
    reader.join();
    EXPECT_EQ(readResult, -1);

    const unsigned char out[] = {1};
    EXPECT_EQ(handle->Write(out, 1), -1);
    EXPECT_EQ(handle->ReceiveQueueCount(), -1);
    EXPECT_FALSE(handle->SetDivisor(15));
    // The unplugged converter leaves the list, so it can no longer be opened by its serial.
    EXPECT_EQ(m_library.CountDevices(), 0);
    EXPECT_FALSE(m_library.OpenBySerial("VX01"));
}

}  // namespace
