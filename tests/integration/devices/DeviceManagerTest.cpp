/*
 * Integration tests that drive DeviceManager through the fake bus and scripted simulated drivers.
 * They check the order of its connect, added, removed and data events, the indexes it gives
 * machines, and how it opens, retries, starts up and routes messages. ManagerFixture feeds the
 * manager's four signals into one mutex-guarded event list that WaitFor blocks on, so events
 * raised on detector threads can be awaited by count before they are compared. Protocol sleeps are
 * scaled down in SetUp and restored in TearDown. A second fixture puts counting detectors, one for
 * each family that has a detector, in place of the real ones to check start and stop order and
 * when each detector is asked.
 */
#include "platform/Sleeper.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/detection/VexaPresence.h"
#include "mac/detection/MachineDetectors.h"
#include "shared/devices/detection/DeviceDetector.h"
#include "shared/families/MachineFamilies.h"
#include "HeldStartDriver.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "mac/simulation/SimulatedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Device identifiers as AddDevice takes them and GetDevice(const char*) looks them up; after a CDC
// plug on the fake bus, GetDevice(kWandraCdc) gives index 0, so the detectors report plugs under
// these same strings.
const char* const kWandraCdc = "usb\\vid_20d3&pid_000c";
const char* const kWandraHid = "hid\\vid_20d3&pid_0001";
const char* const kBrask = "usb\\vid_20d3&pid_0009";

// Presence probe that reports a Vexa attached on every call; SetUp hands it to
// MakeMachineDetectors.
class AlwaysVexa : public VexaPresence {
public:
    bool IsVexaAttached() override { return true; }
};

// One event of the manager, as the handler would see it.
struct Event {
    char kind;  // 'U' connect, 'D' added, 'X' removed, 'R' data
    int value;  // index (or negated failure code)
    // For 'D' the added signal's status (1 when the simulated driver's start-up announces itself),
    // for 'R' the message length, otherwise 0.
    int status;
    bool operator==(const Event& other) const
    {
        return kind == other.kind && value == other.value && status == other.status;
    }
};

// Lets gtest print Events in a failed EXPECT_EQ, for example D(0,1).
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << e.kind << "(" << e.value << "," << e.status << ")";
}

// A driver whose start-up notes whether the manager said it was busy meanwhile.
class BusyProbeDriver : public SimulatedDriver {
public:
    // The manager is held weakly so the driver does not keep it alive; if the manager is already
    // gone, Initialize skips the probe.
    BusyProbeDriver(DeviceType type, const char* id, std::weak_ptr<DeviceManager> manager)
        : SimulatedDriver(type, id, {}), m_manager(std::move(manager))
    {
    }
    // DeviceBusy is read before the base start-up runs, so the value shows the manager's state
    // while this start-up is in progress.
    void Initialize() override
    {
        if (const auto manager = m_manager.lock())
            busyDuringInitialize = manager->DeviceBusy();
        SimulatedDriver::Initialize();
    }
    // Atomic because it is written on the thread that starts the driver and read by the test
    // thread.
    std::atomic<bool> busyDuringInitialize{false};

private:
    std::weak_ptr<DeviceManager> m_manager;
};

// The manager on the fake bus with scripted drivers, its events recorded in order.
class ManagerFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Shrinks protocol sleeps to a ten-thousandth of their length so retries and delays cost
        // little wall time.
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0001));
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
        m_manager = std::make_shared<DeviceManager>(m_factory, MakeMachineDetectors(std::make_shared<AlwaysVexa>()));
        // Each signal maps to one Event kind; the handlers can run on detector threads, so Record
        // takes the mutex.
        m_manager->m_usbConnectAddedSignal.connect([this](DeviceManager::Pointer, int i) { Record({'U', i, 0}); });
        m_manager->m_deviceAddedSignal.connect([this](DeviceManager::Pointer, int i, int s) { Record({'D', i, s}); });
        m_manager->m_deviceRemovedSignal.connect([this](DeviceManager::Pointer, int i) { Record({'X', i, 0}); });
        m_manager->m_dataReadSignal.connect(
            [this](DeviceManager::Pointer, int i, unsigned char*, int len) { Record({'R', i, len}); });
    }

    void TearDown() override
    {
        // As the handler's shutdown does: a watch thread still reporting a plug holds the manager
        // for the report's length, and must not be the one that ends it and its own watch.
        m_manager->StopDetectors();
        // Dropped only after the detectors have stopped, so no watch thread can still be reporting
        // into a manager that is being destroyed.
        m_manager.reset();
        // Restores full-length sleeps so later tests in the process are not affected.
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // Every driver the manager asks for gets a fresh SimulatedDriver; the script is captured by
    // value, so the caller's copy can change afterwards without effect.
    void Script(Device::DeviceType type, SimulatedDriverScript script = {})
    {
        m_factory->Register(type, [type, script](const char* id, const DriverServices&) {
            return std::make_shared<SimulatedDriver>(type, id, script);
        });
    }

    void Record(const Event& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        // Wakes every WaitFor waiting on the mutex; each one then checks its own count again.
        m_changed.notify_all();
    }

    // The events so far once there are at least count (a hang guard, not a timing check).
    std::vector<Event> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // After 10 s it returns whatever has arrived, so a missing event shows up as a mismatch in
        // the next EXPECT instead of a hung test.
        m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
        return m_events;
    }

    // Null when no device has this index or the device is not a SimulatedDriver.
    std::shared_ptr<SimulatedDriver> Driver(int index)
    {
        return std::dynamic_pointer_cast<SimulatedDriver>(m_manager->GetDevice(index));
    }

    // Returns the bus's identifier for the new unit, which UnplugUsb takes; the vendor id defaults
    // to the one used in this file's device identifiers.
    std::string PlugUsb(int productId, const std::string& serial, int vendorId = 0x20D3)
    {
        FakeUsbUnit unit;
        unit.vendorId = vendorId;
        unit.productId = productId;
        unit.serialNumber = serial;
        return m_bus->PlugUsb(unit);
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<DriverFactory> m_factory = std::make_shared<DriverFactory>();
    std::shared_ptr<DeviceManager> m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Each WaitFor between steps makes sure the previous step's events are in before the next plug, so
// the expected order is fixed: CDC plug U0 D0, unplug X0, replug with a new serial U0 D0 again,
// then the HID plug gets a new index, U1 D1.
TEST_F(ManagerFixture, IndexesStayWithTheirMachineAcrossUnplugAndReplug)
{
    Script(Device::Wandra);
    m_manager->StartDetectors();
    const std::string cdc = PlugUsb(0x000C, "A");
    WaitFor(2);
    const auto first = m_manager->GetDevice(0);
    m_bus->UnplugUsb(cdc);
    WaitFor(3);
    PlugUsb(0x000C, "A2");
    WaitFor(5);
    const auto hid = m_bus->PlugHid(0x20D3, 0x0001);
    const auto events = WaitFor(7);
    EXPECT_EQ(events, std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'X', 0, 0}, {'U', 0, 0}, {'D', 0, 0},
                                          {'U', 1, 0}, {'D', 1, 0}}));
    // The replug reuses the same device object at index 0, not just the same number.
    EXPECT_EQ(m_manager->GetDevice(0), first);
    EXPECT_EQ(m_manager->GetDevice(kWandraCdc), 0);
    EXPECT_EQ(m_manager->GetDevice(kWandraHid), 1);
    // The designer's serial presentation is driven as a CDC line, its HID one is not.
    EXPECT_TRUE(Driver(0)->CdcMode());
    EXPECT_FALSE(Driver(1)->CdcMode());
}

TEST_F(ManagerFixture, SecondPlugOfAnOpenMachineDoesNothing)
{
    Script(Device::Wandra);
    Script(Device::Brask);
    m_manager->StartDetectors();
    PlugUsb(0x000C, "A");
    WaitFor(2);
    PlugUsb(0x000C, "B");  // the same identifier again
    // The Brask gets index 1 and produces the last two events, so if the second Wandra plug had
    // caused anything, it would show up before them and the list would not match.
    PlugUsb(0x0009, "C");  // a marker: its events come after anything the second plug caused
    const auto events = WaitFor(4);
    EXPECT_EQ(events, std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'U', 1, 0}, {'D', 1, 0}}));
    // A single open shows that the second plug did not reopen the machine that was already open.
    EXPECT_EQ(Driver(0)->OpenCalls(), 1);
}

TEST_F(ManagerFixture, ClosedMachineIsReopenedAndAnnouncedAgain)
{
    Script(Device::Brask);
    // AddDevice is called directly, with no detectors running, and its open runs on the calling
    // thread, so OpenCalls can be read right after it without waiting.
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    m_manager->GetDevice(0)->Close();
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    EXPECT_EQ(WaitFor(4), std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'U', 0, 0}, {'D', 0, 0}}));
    // Two opens: a closed entry is reopened under its old index and announced with U and D again.
    EXPECT_EQ(Driver(0)->OpenCalls(), 2);
}

TEST_F(ManagerFixture, SecondGenerationCutterSwitchesToItsBootLoaderUnderTheSameIndex)
{
    Script(Device::Brask);
    m_manager->StartDetectors();
    const std::string serial = PlugUsb(0x0009, "S");
    WaitFor(2);
    EXPECT_FALSE(Driver(0)->HidMode());
    // The serial presentation reports hardware version 9 and is not driven in HID mode.
    EXPECT_EQ(m_manager->GetDevice(0)->GetHardwareVersion(), 9);
    m_bus->UnplugUsb(serial);
    WaitFor(3);
    // The boot loader's HID presentation takes over index 0: the count stays 1, the type stays
    // Brask, and the same entry is now in HID mode.
    const auto hid = m_bus->PlugHid(0x20D3, 0x0008);
    const auto events = WaitFor(5);
    EXPECT_EQ(events, std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'X', 0, 0}, {'U', 0, 0}, {'D', 0, 0}}));
    EXPECT_EQ(m_manager->DeviceCount(), 1);
    EXPECT_TRUE(Driver(0)->HidMode());
    EXPECT_EQ(Driver(0)->GetDeviceType(), Device::Brask);
}

TEST_F(ManagerFixture, MachineThatNeverOpensIsTriedThreeTimesAndOnlyConnected)
{
    SimulatedDriverScript never;
    // -1 makes every open fail; Brask's 2 makes the first two opens fail, so the third succeeds.
    never.openFailures = -1;
    Script(Device::Wandra, never);
    SimulatedDriverScript third;
    third.openFailures = 2;
    Script(Device::Brask, third);
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    // Each AddDevice tries to open up to three times: the Wandra, never opened, only gets its
    // connect notice, while the Brask opens on the third try and is announced.
    EXPECT_EQ(WaitFor(3), std::vector<Event>({{'U', 0, 0}, {'U', 1, 0}, {'D', 1, 0}}));
    EXPECT_EQ(Driver(0)->OpenCalls(), 3);
    EXPECT_EQ(Driver(1)->OpenCalls(), 3);
    // A later plug event tries again: the machine is not open.
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    // 3 + 3 = 6: a machine that failed to open is tried in full again on the next plug.
    EXPECT_EQ(Driver(0)->OpenCalls(), 6);
}

TEST_F(ManagerFixture, ReadyClientMakesCuttersStartUpAndAnnounceThemselves)
{
    m_factory->Register(Device::Vexa, [this](const char* id, const DriverServices&) {
        return std::make_shared<BusyProbeDriver>(Device::Vexa, id, m_manager);
    });
    m_manager->StartDetectors();
    // Plugs a unit with a different vendor id; the Vexa detector reports it as a Vexa at index 0.
    const std::string converter = PlugUsb(0x6001, "FT1", 0x0403);
    EXPECT_EQ(WaitFor(2), std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}}));
    // Before SetReadyToAccept the cutter is added and announced but never started: no Initialize
    // call, and hardware version 99.
    EXPECT_EQ(Driver(0)->InitializeCalls(), 0);
    EXPECT_EQ(m_manager->GetDevice(0)->GetHardwareVersion(), 99);

    m_manager->SetReadyToAccept(true);
    m_bus->UnplugUsb(converter);
    WaitFor(3);
    PlugUsb(0x6001, "FT1", 0x0403);
    // The simulated driver announces itself with status 1 from its start-up.
    EXPECT_EQ(WaitFor(5), std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'X', 0, 0}, {'U', 0, 0}, {'D', 0, 1}}));
    EXPECT_EQ(Driver(0)->InitializeCalls(), 1);
    // DeviceBusy was already true inside Initialize, so the manager marks itself busy before the
    // start-up begins.
    EXPECT_TRUE(std::static_pointer_cast<BusyProbeDriver>(m_manager->GetDevice(0))->busyDuringInitialize);
    m_bus->Settle();  // the plug has been handled to its end
    // Busy again false once the plug has been handled to its end.
    EXPECT_FALSE(m_manager->DeviceBusy());
}

TEST_F(ManagerFixture, BusyLastsUntilTheLastOfSeveralStartUpsEnds)
{
    // Each factory returns the same shared instance, so the test holds the driver it will release;
    // HeldStartDriver blocks its start-up until Release.
    const auto cutter = std::make_shared<HeldStartDriver>(Device::Vexa, "FT1");
    const auto secondGeneration = std::make_shared<HeldStartDriver>(Device::Brask, kBrask);
    m_factory->Register(Device::Vexa, [cutter](const char*, const DriverServices&) { return cutter; });
    m_factory->Register(Device::Brask,
                        [secondGeneration](const char*, const DriverServices&) { return secondGeneration; });
    std::atomic<int> busyEnded{0};
    m_manager->m_busyEndedSignal.connect([&] { ++busyEnded; });
    m_manager->SetReadyToAccept(true);

    // Two machines start up at once, each on the thread that reported it.
    std::thread first([&] { m_manager->AddDevice("FT1", Device::Vexa, false, 0); });
    std::thread second([&] { m_manager->AddDevice(kBrask, Device::Brask, false, 0); });
    ASSERT_TRUE(cutter->WaitEntered());
    ASSERT_TRUE(secondGeneration->WaitEntered());
    // WaitEntered on both shows the two start-ups are in progress at the same time, on different
    // threads.
    EXPECT_TRUE(m_manager->DeviceBusy());

    cutter->Release();
    first.join();
    EXPECT_TRUE(m_manager->DeviceBusy()) << "the other machine is still starting up";
    // busyEndedSignal does not fire when the first of the two start-ups ends, while the second is
    // still running.
    EXPECT_EQ(busyEnded, 0);

    secondGeneration->Release();
    second.join();
    EXPECT_FALSE(m_manager->DeviceBusy());
    // It fires once, when the last start-up ends and busy clears.
    EXPECT_EQ(busyEnded, 1);
}

TEST_F(ManagerFixture, UpgradeLocksHoldMachinesBack)
{
    SimulatedDriverScript locked;
    locked.upgradeLock = true;
    Script(Device::Vexa, locked);
    Script(Device::Brask, locked);
    // With an upgrade lock, the Vexa gets only a connect notice and is not opened, the Brask is
    // neither opened nor marked sent, and the manager reports a firmware update in progress.
    m_manager->AddDevice("Vexa", Device::Vexa, false, 0);
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    // The cutter is announced as connected but not opened; the second generation is left alone.
    EXPECT_EQ(WaitFor(1), std::vector<Event>({{'U', 0, 0}}));
    EXPECT_EQ(Driver(0)->OpenCalls(), 0);
    EXPECT_EQ(Driver(1)->OpenCalls(), 0);
    EXPECT_FALSE(Driver(1)->GetSent());
    EXPECT_TRUE(m_manager->FirmwareUpdateInProcess());
}

TEST_F(ManagerFixture, TypeWithoutDriverRegistersNothing)
{
    // No Script call, so the factory has no driver for either type: neither call adds an entry or
    // raises a signal, and WaitFor(0) returns at once.
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    m_manager->AddSocketDevice(0x7F000001, Device::Brask);
    EXPECT_EQ(m_manager->DeviceCount(), 0);
    EXPECT_TRUE(WaitFor(0).empty());
}

struct SocketRemovalCase {
    int reason;
    // For reasons 2 and 3, reported is the negated reason, as in the cases below.
    int reported;  // index 0 for reasons other than 2 and 3
};

class SocketRemoval : public ManagerFixture, public testing::WithParamInterface<SocketRemovalCase> {};

TEST_P(SocketRemoval, ReportsTheNegatedCodeOrTheIndex)
{
    Script(Device::Mirava);
    m_manager->AddSocketDevice(0x7F000002, Device::Mirava);
    // A network machine gets no 'U' event; its driver is given the address passed to
    // AddSocketDevice.
    ASSERT_EQ(WaitFor(1), std::vector<Event>({{'D', 0, 0}}));  // no connect notice on the network
    EXPECT_EQ(Driver(0)->SocketAddress(), 0x7F000002u);
    m_manager->RemoveSocketDevice(0, GetParam().reason);
    // The second removal of the same index raises nothing, so each case expects exactly one 'X'
    // event.
    m_manager->RemoveSocketDevice(0, GetParam().reason);  // not announced any more: nothing
    EXPECT_EQ(WaitFor(2), std::vector<Event>({{'D', 0, 0}, {'X', GetParam().reported, 0}}));
    // After removal the driver is not left in print-and-cut mode.
    EXPECT_FALSE(Driver(0)->InPrintCut());
}

INSTANTIATE_TEST_SUITE_P(Reasons, SocketRemoval,
                         testing::Values(SocketRemovalCase{0, 0}, SocketRemovalCase{1, 0}, SocketRemovalCase{2, -2},
                                         SocketRemovalCase{3, -3}, SocketRemovalCase{4, 0}));

TEST_F(ManagerFixture, FailedNetworkConnectionIsReportedWithItsCodeAndReusesTheEntry)
{
    SimulatedDriverScript failing;
    failing.socketFailure = 2;
    Script(Device::Mirava, failing);
    m_manager->AddSocketDevice(0x7F000002, Device::Mirava);
    m_manager->AddSocketDevice(0x7F000003, Device::Mirava);
    // Each failed connection is reported as X with the negated failure code (-2 here) and no 'D'.
    EXPECT_EQ(WaitFor(2), std::vector<Event>({{'X', -2, 0}, {'X', -2, 0}}));
    // The second attempt reuses the entry the first one left, so the count is 1 and that entry is
    // found under kSocketDeviceId at index 0.
    EXPECT_EQ(m_manager->DeviceCount(), 1);
    EXPECT_EQ(m_manager->GetDevice(DeviceManager::kSocketDeviceId), 0);
}

TEST_F(ManagerFixture, MessagesAreRoutedByIndexAndType)
{
    Script(Device::Wandra);
    Script(Device::Mirava);
    Script(Device::Brask);
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    m_manager->AddDevice("usb\\vid_20d3&pid_0003", Device::Mirava, false, 0);
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    // Three AddDevice calls give a U and D each: six events before any message.
    WaitFor(6);

    unsigned char plain[] = {0x05, 0x06, 0x07};
    unsigned char secureEnable[] = {0x00, 0xAC};
    unsigned char requery[] = {0x01, 0xEF};
    m_manager->ProcessMessage(0, plain, 3, false);
    m_manager->ProcessMessage(1, secureEnable, 2, false);  // the handler's call: delivered
    m_manager->ProcessMessage(1, secureEnable, 2, true);   // announced instead of delivered
    m_manager->ProcessMessage(2, requery, 2, false);
    m_manager->ProcessMessage(3, plain, 3, false);         // no machine: dropped
    m_manager->ProcessMessage(0, plain, 0, false);
    // 6 + 5: plain to 0, R(0,3); secureEnable delivered to 1, R(1,2); the same with true, D(1,0)
    // and no delivery; requery to 2, R(2,2); index 3, nothing; zero length to 0, R(0,0).
    const auto events = WaitFor(11);
    EXPECT_EQ(std::vector<Event>(events.begin() + 6, events.end()),
              std::vector<Event>({{'R', 0, 3}, {'R', 1, 2}, {'D', 1, 0}, {'R', 2, 2}, {'R', 0, 0}}));
    // Only the first secureEnable reached the driver; the announced one did not.
    EXPECT_EQ(Driver(1)->Messages().size(), 1u);
    EXPECT_EQ(Driver(2)->Messages(), std::vector<std::vector<unsigned char>>({{0x01, 0xEF}}));
}

TEST_F(ManagerFixture, IterationWalksTheListInOrder)
{
    EXPECT_EQ(m_manager->GetFirstDevice(), nullptr);
    Script(Device::Wandra);
    Script(Device::Brask);
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    // GetFirstDevice resets the walk; GetNextDevice then steps by index and keeps returning null
    // once past the end.
    EXPECT_EQ(m_manager->GetFirstDevice(), m_manager->GetDevice(0));
    EXPECT_EQ(m_manager->GetNextDevice(), m_manager->GetDevice(1));
    EXPECT_EQ(m_manager->GetNextDevice(), nullptr);
    EXPECT_EQ(m_manager->GetNextDevice(), nullptr);
    // Closes every machine but keeps the entries, so the count stays 2.
    m_manager->CloseAllDevices();
    EXPECT_FALSE(m_manager->GetDevice(0)->GetOpened());
    EXPECT_FALSE(m_manager->GetDevice(1)->GetOpened());
    EXPECT_EQ(m_manager->DeviceCount(), 2);
}

TEST_F(ManagerFixture, LostConnectionIsReportedWithoutClosingAUsbMachine)
{
    Script(Device::Wandra);
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    const auto device = m_manager->GetDevice(0);
    // Fires the device's own removed signal, as a lost connection would: the manager passes it on
    // as X(0), but a USB machine stays open.
    device->m_deviceRemovedSignal(device, device->GetDeviceIndex());
    EXPECT_EQ(WaitFor(3), std::vector<Event>({{'U', 0, 0}, {'D', 0, 0}, {'X', 0, 0}}));
    EXPECT_TRUE(device->GetOpened());
}

}  // namespace

namespace {

// A detector of a family that watches nothing: it notes its start, its stop and each question.
class CountingDetector : public DeviceDetector {
public:
    // The log is held by reference; FamilyDetectorsFixture declares m_log before m_manager, so it
    // outlives the manager and its detectors.
    CountingDetector(const MachineFamily& family, std::vector<std::string>& log)
        : DeviceDetector(&family), m_log(log)
    {
    }
    // Counts each call and returns answer, which tests can set to make the manager's query
    // succeed.
    bool QueryForDevices(bool) override
    {
        ++queries;
        return answer;
    }
    void Start() override { m_log.push_back(std::string("start ") + Family()->Name()); }
    void Stop() override { m_log.push_back(std::string("stop ") + Family()->Name()); }
    // No run loops, so the manager has nothing of this detector's to watch.
    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override { return {}; }

    std::atomic<int> queries{0};
    std::atomic<bool> answer{false};

private:
    std::vector<std::string>& m_log;
};

// A manager whose detectors are counting stand-ins, one for each family that has a detector, in
// the families' listed order.
class FamilyDetectorsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::shared_ptr<DeviceDetector>> detectors;
        for (const MachineFamily* family : MachineFamilies::All()) {
            // Families whose detection kind is None get no detector, so m_detectors has entries
            // only for the others and Queries throws for a type without one.
            if (family->Detection().kind == DetectorKind::None)
                continue;
            auto detector = std::make_shared<CountingDetector>(*family, m_log);
            // Keyed by driver type, so the tests can find a family's detector by the type they add
            // machines with.
            m_detectors[family->DriverType()] = detector;
            detectors.push_back(detector);
        }
        m_manager = std::make_shared<DeviceManager>(m_factory, std::move(detectors));
        // Registered after the manager is built; the factory is shared, so the manager still sees
        // these drivers.
        for (const auto type : {Device::Wandra, Device::Vexa, Device::Mirava, Device::MiravaHid, Device::Brask})
            m_factory->Register(type, [type](const char* id, const DriverServices&) {
                return std::make_shared<SimulatedDriver>(type, id, SimulatedDriverScript{});
            });
    }

    int Queries(Device::DeviceType type) { return m_detectors.at(type)->queries; }

    std::vector<std::string> m_log;
    std::map<Device::DeviceType, std::shared_ptr<CountingDetector>> m_detectors;
    std::shared_ptr<DriverFactory> m_factory = std::make_shared<DriverFactory>();
    std::shared_ptr<DeviceManager> m_manager;
};

TEST_F(FamilyDetectorsFixture, DetectorsStartInListOrderAndStopInReverse)
{
    m_manager->StartDetectors();
    m_manager->StopDetectors();
    // The start order follows MachineFamilies::All() with the undetected families skipped, and
    // stop is its exact reverse.
    EXPECT_EQ(m_log, std::vector<std::string>({"start vexa", "start wandra", "start mirava", "start brask",
                                               "stop brask", "stop mirava", "stop wandra", "stop vexa"}));
}

// The second-generation cutter restarts into (or out of) its boot loader on 0x01 0xEF, sent to it
// or to the print-and-cut machine's HID variant: its detector then looks again.
struct RequeryCase {
    Device::DeviceType type;
    const char* id;
    std::vector<unsigned char> message;
    int cutterDetectorQueries;
};

class BootLoaderSwitch : public FamilyDetectorsFixture, public testing::WithParamInterface<RequeryCase> {};

TEST_P(BootLoaderSwitch, AsksTheSecondGenerationCuttersDetectorOnly)
{
    const auto& c = GetParam();
    m_manager->AddDevice(c.id, c.type, false, 0);
    std::vector<unsigned char> message = c.message;
    m_manager->ProcessMessage(0, message.data(), static_cast<int>(message.size()), false);
    // The Brask detector is asked once for 0x01 0xEF sent to a Brask, a BraskHid (even with a
    // trailing byte) or a MiravaHid, and not for any other type or for other or shorter messages.
    EXPECT_EQ(Queries(Device::Brask), c.cutterDetectorQueries);
    EXPECT_EQ(Queries(Device::Vexa) + Queries(Device::Wandra) + Queries(Device::Mirava), 0);
    // Whatever the case, the message itself is delivered to the machine once.
    EXPECT_EQ(std::dynamic_pointer_cast<SimulatedDriver>(m_manager->GetDevice(0))->Messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BootLoaderSwitch,
    testing::Values(RequeryCase{Device::Brask, kBrask, {0x01, 0xEF}, 1},
                    RequeryCase{Device::BraskHid, kBrask, {0x01, 0xEF, 0x00}, 1},
                    RequeryCase{Device::MiravaHid, "hid\\vid_20d3&pid_0002", {0x01, 0xEF}, 1},
                    RequeryCase{Device::Mirava, "usb\\vid_20d3&pid_0003", {0x01, 0xEF}, 0},
                    RequeryCase{Device::Wandra, kWandraCdc, {0x01, 0xEF}, 0},
                    RequeryCase{Device::Vexa, "Vexa", {0x01, 0xEF}, 0},
                    RequeryCase{Device::Brask, kBrask, {0x01, 0xEE}, 0},
                    RequeryCase{Device::Brask, kBrask, {0x01}, 0}));

// The cutters' detectors are asked only while the family's last machine is not announced; the
// others always.
TEST_F(FamilyDetectorsFixture, CutterDetectorsAreAskedOnlyWhileTheirLastMachineIsUnannounced)
{
    // With no machines and every detector answering false, the query returns false.
    EXPECT_FALSE(m_manager->QueryForDevices(false));
    m_manager->AddDevice("Vexa", Device::Vexa, false, 0);
    m_manager->AddDevice(kBrask, Device::Brask, false, 0);
    m_manager->AddDevice(kWandraCdc, Device::Wandra, false, 0);
    m_manager->QueryForDevices(false);
    // Clears the sent mark on the Brask at index 1, so its family's last machine counts as
    // unannounced again.
    m_manager->GetDevice(1)->SetSent(false);
    m_manager->QueryForDevices(false);
    // Three queries: Vexa is asked only on the first, before its machine is added; Brask on the
    // first and the third, after its sent mark was cleared; Wandra and Mirava are asked on all
    // three.
    EXPECT_EQ(Queries(Device::Vexa), 1);
    EXPECT_EQ(Queries(Device::Brask), 2);
    EXPECT_EQ(Queries(Device::Wandra), 3);
    EXPECT_EQ(Queries(Device::Mirava), 3);

    m_detectors.at(Device::Mirava)->answer = true;
    // A single detector answering true makes the manager's query return true.
    EXPECT_TRUE(m_manager->QueryForDevices(true));
}

}  // namespace
