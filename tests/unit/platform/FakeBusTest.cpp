/*
 * Exercises the fake bus on its own: USB watches, the exclusive-open check, HID connections to
 * fake units answered by an echoing or a scripted peer, and serial ports found by vendor and
 * product id. Fixtures that use the platform calls OpenFirstHidDevice or OpenSerialPort first make
 * the bus the platform with InstallAsPlatform. Other tests call the bus directly. Results from
 * other threads are gathered under a mutex and awaited for at most ten seconds.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/HidAccess.h"
#include "platform/SerialPort.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidPeer.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"
#include "platform/fake/ScriptedHidPeer.h"

namespace {

// Records a watch's notifications as "+serial" / "-serial".
class WatchLog {
public:
    // Both handlers capture this, so the log must outlive the watch. The test declares the log
    // first so that the watch is destroyed before it.
    DeviceWatchHandlers Handlers()
    {
        DeviceWatchHandlers handlers;
        handlers.arrived = [this](const std::vector<UsbDeviceInfo>& units) { Add('+', units); };
        handlers.departed = [this](const std::vector<UsbDeviceInfo>& units) { Add('-', units); };
        return handlers;
    }
    std::vector<std::string> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up after ten seconds with whatever entries have come. A missing
        // notification then fails the comparison instead of hanging the test.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    void Add(char sign, const std::vector<UsbDeviceInfo>& units)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& unit : units)
            m_entries.push_back(sign + unit.serialNumber);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

TEST(FakeBus, WatchReportsAttachedUnitsFirstInOrderThenEvents)
{
    auto bus = FakeBus::Create();
    const auto a = bus->PlugUsb({0x20D3, 9, 0, "a", UsbOpenResult::Opened});
    bus->PlugUsb({0x20D3, 8, 0, "other", UsbOpenResult::Opened});
    bus->PlugUsb({0x20D3, 9, 0, "b", UsbOpenResult::Opened});
    WatchLog log;
    // The product filter of 9 leaves out "other", which has product 8. The units a and b, already
    // plugged, come first in plug order, followed by the unplug of a and the plug of c.
    auto watch = bus->StartUsbWatch(0x20D3, 9, log.Handlers());
    bus->UnplugUsb(a);
    bus->PlugUsb({0x20D3, 9, 0, "c", UsbOpenResult::Opened});
    EXPECT_EQ(log.WaitFor(4), (std::vector<std::string>{"+a", "+b", "-a", "+c"}));
    watch.reset();
    bus->PlugUsb({0x20D3, 9, 0, "d", UsbOpenResult::Opened});  // a stopped watch hears nothing
}

TEST(FakeBus, OpenCheckTellsHeldUnitsFromFailures)
{
    auto bus = FakeBus::Create();
    // The last field is what TryOpenExclusive answers for this path. SetOpenResult changes it, and
    // once the unit is unplugged the path is unknown and the answer is Failed.
    const auto path = bus->PlugUsb({0x20D3, 9, 0, "a", UsbOpenResult::ExclusiveAccess});
    UsbDeviceInfo unit;
    unit.syspath = path;
    EXPECT_EQ(bus->TryOpenExclusive(unit), UsbOpenResult::ExclusiveAccess);
    bus->SetOpenResult(path, UsbOpenResult::Opened);
    EXPECT_EQ(bus->TryOpenExclusive(unit), UsbOpenResult::Opened);
    bus->UnplugUsb(path);
    EXPECT_EQ(bus->TryOpenExclusive(unit), UsbOpenResult::Failed);
}

// Answers every output report with an input report carrying the same bytes plus one.
class EchoPeer : public FakeHidPeer {
public:
    void OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>& report) override
    {
        // The first byte of an output report is its id, as the check of OutputReports shows.
        // Writing data {3, 0x10} with id 1 gives the report {1, 3, 0x10}, which is answered with
        // {4, 0x11}.
        std::vector<unsigned char> answer(report.begin() + 1, report.end());
        for (auto& b : answer)
            ++b;
        unit.SendInputReport(answer);
    }
    std::vector<unsigned char> OnGetInputReport(FakeHidUnit&, unsigned char reportId) override
    {
        // A two-byte reply that starts with the requested id is what the GetInputReport check
        // expects: 2 bytes, with reply[0] equal to 7.
        return {reportId, 0xAA};
    }
};

class FakeHid : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
        m_unit = m_bus->PlugHid(0x20D3, 1, std::make_shared<EchoPeer>());
    }
    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<FakeHidUnit> m_unit;
};

TEST_F(FakeHid, ReportsTravelBothWaysInOrder)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> received;
    auto connection = OpenFirstHidDevice(0x20D3, 1, [&](const unsigned char* report, size_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(report, report + length);
        changed.notify_all();
    });
    ASSERT_TRUE(connection);
    for (unsigned char i = 0; i < 20; ++i) {
        const unsigned char data[] = {i, 0x10};
        // The count returned is the data length, 2, not counting the report id byte.
        ASSERT_EQ(connection->WriteReport(1, data, sizeof data), 2);
    }
    std::unique_lock<std::mutex> lock(mutex);
    // ASSERT stops the test on a timeout, so the indexed checks below never read entries that are
    // missing.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() == 20; }));
    for (unsigned char i = 0; i < 20; ++i)
        EXPECT_EQ(received[i], (std::vector<unsigned char>{static_cast<unsigned char>(i + 1), 0x11}));
    EXPECT_EQ(m_unit->OutputReports().front(), (std::vector<unsigned char>{1, 0, 0x10}));
    // The lock is released before the next call, so the reader's callback, which takes the same
    // mutex, is not held up.
    lock.unlock();

    unsigned char reply[8] = {};
    EXPECT_EQ(connection->GetInputReport(7, reply, sizeof reply), 2);
    EXPECT_EQ(reply[0], 7);
}

TEST_F(FakeHid, DeviceIsOpenForOneOwnerAtATime)
{
    auto first = OpenFirstHidDevice(0x20D3, 1, nullptr);
    ASSERT_TRUE(first);
    // While first holds the unit, another open finds no free unit and returns nullptr. The open
    // after Close succeeds.
    EXPECT_EQ(OpenFirstHidDevice(0x20D3, 1, nullptr), nullptr);
    first->Close();
    EXPECT_TRUE(OpenFirstHidDevice(0x20D3, 1, nullptr));
}

TEST_F(FakeHid, UnpluggedDeviceFailsWritesAndEndsItsReader)
{
    auto connection = OpenFirstHidDevice(0x20D3, 1, [](const unsigned char*, size_t) {});
    ASSERT_TRUE(connection);
    // After the unplug the connection fails its writes with 0 and reports itself closed, and the
    // unit can no longer be found.
    m_bus->UnplugHid(m_unit);
    const unsigned char data[] = {1};
    EXPECT_EQ(connection->WriteReport(0, data, 1), 0);
    EXPECT_FALSE(connection->IsOpen());
    connection.reset();  // joins the reader, which saw the unplug
    EXPECT_EQ(OpenFirstHidDevice(0x20D3, 1, nullptr), nullptr);
}

TEST(ScriptedHid, EachOutputReportTakesTheNextScriptedAnswer)
{
    auto bus = FakeBus::Create();
    auto peer = std::make_shared<ScriptedHidPeer>();
    // Each AnswerNext call scripts the answer to one write. The first write gets two input
    // reports, and the second and third get none, so only two reports ever arrive.
    peer->AnswerNext({{0x01, 0x02}, {0x03}});
    peer->AnswerNext({});
    peer->SetRequestedReport({0x09});
    auto unit = bus->PlugHid(0x20D3, 2, peer);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<unsigned char>> received;
    // The connection is opened on the bus by the unit's devnode, with no platform installed.
    auto connection = bus->Open(unit->Info().devnode, [&](const unsigned char* report, size_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(report, report + length);
        changed.notify_all();
    });
    ASSERT_TRUE(connection);
    const unsigned char request[] = {0x55};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(connection->WriteReport(1, request, 1), 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait ends at two reports. The exact comparison after Close would still catch a
        // third.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= 2; }));
    }
    unsigned char reply[4] = {};
    // Report id 0 still gets the bytes set by SetRequestedReport, one byte long.
    EXPECT_EQ(connection->GetInputReport(0, reply, sizeof reply), 1);
    EXPECT_EQ(reply[0], 0x09);
    connection->Close();  // no handler runs after this
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, (std::vector<std::vector<unsigned char>>{{0x01, 0x02}, {0x03}}));
    EXPECT_EQ(unit->OutputReports().size(), 3u);
}

class FakeSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
    }
    std::shared_ptr<FakeBus> m_bus;
};

TEST_F(FakeSerial, OpenSerialPortFindsTheUnitByItsIdsAndCarriesBytes)
{
    auto unit = m_bus->PlugSerial(0x20D3, 9);
    ASSERT_TRUE(unit);
    // No unit with product 12 is plugged, so the open fails.
    EXPECT_EQ(OpenSerialPort(0x20D3, 12), nullptr);
    // Another maker's unit with the same product number is never opened.
    EXPECT_EQ(OpenSerialPort(0x1234, 9), nullptr);
    auto port = OpenSerialPort(0x20D3, 9);
    ASSERT_TRUE(port);

    const unsigned char hello[] = {0x04, 0x12, 0x00, 0x00, 0x00};
    ASSERT_EQ(port->Write(hello, sizeof hello), 5);
    EXPECT_EQ(unit->Receive(16, 5000), std::vector<unsigned char>(hello, hello + 5));
    ASSERT_TRUE(unit->Send({0x06, 0x01}));
    port->SetReadTimeout(5000);
    unsigned char reply[2] = {};
    int got = 0;
    // Read can return fewer bytes than asked for, so the loop gathers them until both have come.
    // ASSERT_GT stops the loop on 0 or an error.
    while (got < 2) {
        const int n = port->Read(reply + got, sizeof reply - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(reply[0], 0x06);

    unit->Unplug();
    // Once the unit is unplugged, reads return kLineError and the ids no longer find a port.
    EXPECT_EQ(port->Read(reply, 1), SerialLine::kLineError);
    EXPECT_EQ(OpenSerialPort(0x20D3, 9), nullptr);
    CloseSerialPort(port);
    // CloseSerialPort also clears the caller's pointer.
    EXPECT_EQ(port, nullptr);
}

TEST_F(FakeSerial, OfTwoUnitsWithOneProductTheFirstIsOpened)
{
    auto first = m_bus->PlugSerial(0x20D3, 3);
    auto second = m_bus->PlugSerial(0x20D3, 3);
    ASSERT_TRUE(first && second);
    auto port = OpenSerialPort(0x20D3, 3);
    ASSERT_TRUE(port);
    const unsigned char byte[] = {0x5A};
    ASSERT_EQ(port->Write(byte, 1), 1);
    EXPECT_EQ(first->Receive(1, 5000), std::vector<unsigned char>{0x5A});
    // With a timeout of 0 the second unit's Receive returns at once, and empty, since the byte
    // went to the first unit.
    EXPECT_TRUE(second->Receive(1, 0).empty());
}

}  // namespace
