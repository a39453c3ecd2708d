#include "shared/transport/HidReportTransport.h"

#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kVendor = 0x20D3;
constexpr int kProduct = 0x0011;
constexpr unsigned char kReportId = 0x02;

class HidReportTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus->InstallAsPlatform();
        m_unit = m_bus->PlugHid(kVendor, kProduct);
        m_transport = HidReportTransport::Open(kVendor, kProduct, kReportId);
        ASSERT_NE(m_transport, nullptr);
    }
    void TearDown() override { m_transport.reset(); }

    // The reports reach the transport on the connection's reader thread.
    std::vector<Bytes> ReadReports(size_t count, int length = 64)
    {
        std::vector<Bytes> reports;
        unsigned char buffer[64] = {};
        for (size_t i = 0; i < count; ++i) {
            const int got = m_transport->Read(buffer, length, 2000ms);
            if (got <= 0)
                break;
            reports.emplace_back(buffer, buffer + got);
        }
        return reports;
    }

    std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    std::shared_ptr<FakeHidUnit> m_unit;
    std::shared_ptr<HidReportTransport> m_transport;
};

TEST_F(HidReportTransportTest, OneWriteIsOneOutputReportBehindTheReportId)
{
    const Bytes first = {0x04, 0x12, 0x00};
    const Bytes second = {0x09};
    EXPECT_EQ(m_transport->Write(first.data(), 3), 3);
    EXPECT_EQ(m_transport->Write(second.data(), 1), 1);
    EXPECT_EQ(m_unit->OutputReports(), (std::vector<Bytes>{{kReportId, 0x04, 0x12, 0x00}, {kReportId, 0x09}}));
}

TEST_F(HidReportTransportTest, OneReadIsOneInputReportCutToTheBuffer)
{
    m_unit->SendInputReport({1, 2, 3});
    m_unit->SendInputReport({4, 5, 6, 7, 8});
    m_unit->SendInputReport({9});
    EXPECT_EQ(ReadReports(1), (std::vector<Bytes>{{1, 2, 3}}));
    // The rest of a report that does not fit is not delivered by the next read.
    EXPECT_EQ(ReadReports(1, 2), (std::vector<Bytes>{{4, 5}}));
    EXPECT_EQ(ReadReports(1), (std::vector<Bytes>{{9}}));
}

// A consumer that falls behind by more than the queue holds still gets every report, in order:
// the reader waits for room instead of dropping what does not fit.
TEST_F(HidReportTransportTest, AReaderFarBehindLosesNoReport)
{
    const size_t sent = 3 * HidReportTransport::kMostQueuedReports;
    std::vector<Bytes> expected;
    for (size_t i = 0; i < sent; ++i) {
        expected.push_back({static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)});
        m_unit->SendInputReport(expected.back());
    }
    EXPECT_EQ(ReadReports(sent), expected);
}

TEST_F(HidReportTransportTest, ReadWithoutAReportEndsAtItsTimeOut)
{
    unsigned char buffer[8] = {};
    const auto start = Clock::now();
    EXPECT_EQ(m_transport->Read(buffer, 8, 120ms), 0);
    EXPECT_GE(Clock::now() - start, 110ms);
    EXPECT_TRUE(m_transport->IsConnected());
}

TEST_F(HidReportTransportTest, DrainDropsWholeReportsWithinItsBound)
{
    m_unit->SendInputReport({1, 1, 1, 1});
    m_unit->SendInputReport({2, 2, 2, 2});
    m_unit->SendInputReport({3, 3, 3, 3});
    // Wait until all three have arrived: the first is read, then put back by the machine.
    ASSERT_EQ(ReadReports(1), (std::vector<Bytes>{{1, 1, 1, 1}}));
    m_unit->SendInputReport({4, 4, 4, 4});
    const auto deadline = Clock::now() + 2s;
    int drained = 0;
    while (drained < 8 && Clock::now() < deadline)
        drained += m_transport->Drain(8 - drained);
    EXPECT_EQ(drained, 8);
    EXPECT_EQ(ReadReports(1), (std::vector<Bytes>{{4, 4, 4, 4}}));
}

TEST_F(HidReportTransportTest, UnpluggedDeviceEndsTheConnection)
{
    m_bus->UnplugHid(m_unit);
    EXPECT_FALSE(m_transport->IsConnected());
    unsigned char buffer[4] = {1, 2, 3, 4};
    const auto start = Clock::now();
    EXPECT_EQ(m_transport->Read(buffer, 4, 5000ms), 0);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(m_transport->Write(buffer, 4), 0);
}

TEST_F(HidReportTransportTest, CloseEndsAWaitingReadAndFreesTheDevice)
{
    const pid_t reader = KernelThreadId();
    std::thread closer([this, reader] {
        EXPECT_TRUE(WaitUntilAsleep(reader)) << "the read never waited";
        m_transport->Close();
    });
    unsigned char buffer[4] = {};
    const auto start = Clock::now();
    EXPECT_EQ(m_transport->Read(buffer, 4, 10000ms), 0);
    EXPECT_LT(Clock::now() - start, 5000ms);
    closer.join();
    EXPECT_FALSE(m_transport->IsConnected());
    // The device is open for one owner at a time: closing lets the next one open it.
    EXPECT_NE(HidReportTransport::Open(kVendor, kProduct, kReportId), nullptr);
}

TEST_F(HidReportTransportTest, NoMatchingDeviceOpensNothing)
{
    EXPECT_EQ(HidReportTransport::Open(kVendor, kProduct + 1, kReportId), nullptr);
    // Already open by this test's transport.
    EXPECT_EQ(HidReportTransport::Open(kVendor, kProduct, kReportId), nullptr);
}

}  // namespace
