#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "ReportRecorder.h"
#include "mac/detection/MacFamilyDeviceDetector.h"
#include "shared/families/MachineFamilies.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/RunLoop.h"
#include "platform/fake/FakeSerialUnit.h"

namespace {

// True once the loop has run everything posted to it before the call.
bool RunsThrough(const std::shared_ptr<RunLoop>& loop)
{
    if (!loop)
        return false;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    loop->Post([done] { done->set_value(); });
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The families watched by personality tables, named by their driver type.
enum class Family { Mirava = Device::Mirava, Brask = Device::Brask, Wandra = Device::Wandra };

std::shared_ptr<DeviceDetector> MakeDetector(Family family)
{
    return std::make_shared<MacFamilyDeviceDetector>(
        *MachineFamilies::ForDriverType(static_cast<Device::DeviceType>(family)));
}

class DetectorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
    }

    void TearDown() override { m_detector.reset(); }

    void Attach(Family family)
    {
        m_detector = MakeDetector(family);
        m_detector->m_addedSignal.connect(
            [this](char* id, Device::DeviceType type) { m_recorder.Record(true, id, type); });
        m_detector->m_removedSignal.connect(
            [this](char* id, Device::DeviceType type) { m_recorder.Record(false, id, type); });
    }

    // Plugs a unit the way the machine presents itself: HID units on the HID side, USB units as
    // plain units whose open check finds the given result.
    void Plug(bool hid, int productId, UsbOpenResult open = UsbOpenResult::Opened)
    {
        if (hid)
            m_hidUnits.push_back(m_bus->PlugHid(0x20D3, productId));
        else
            m_usbUnits.push_back(m_bus->PlugUsb({0x20D3, productId, 0x0100, "SN1", open}));
    }

    void UnplugAll()
    {
        for (const auto& path : m_usbUnits)
            m_bus->UnplugUsb(path);
        for (const auto& unit : m_hidUnits)
            m_bus->UnplugHid(unit);
        m_usbUnits.clear();
        m_hidUnits.clear();
    }

    std::vector<ReportRecorder::Report> Settled()
    {
        m_detector->WaitForPendingReports();
        return m_recorder.Reports();
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<DeviceDetector> m_detector;
    ReportRecorder m_recorder;
    std::vector<std::string> m_usbUnits;
    std::vector<std::shared_ptr<FakeHidUnit>> m_hidUnits;
};

struct WatchCase {
    Family family;
    bool hid;
    int productId;
    const char* identifier;
    Device::DeviceType type;
};

const WatchCase kWatches[] = {
    {Family::Mirava, false, 0x0003, "usb\\vid_20d3&pid_0003", Device::Mirava},
    {Family::Mirava, true, 0x0002, "hid\\vid_20d3&pid_0002", Device::MiravaHid},
    {Family::Mirava, false, 0x0005, "usb\\vid_20d3&pid_0005", Device::Mirava},
    {Family::Mirava, true, 0x0004, "hid\\vid_20d3&pid_0004", Device::MiravaHid},
    {Family::Mirava, false, 0x0007, "usb\\vid_20d3&pid_0007", Device::Mirava},
    {Family::Mirava, true, 0x0006, "hid\\vid_20d3&pid_0006", Device::MiravaHid},
    {Family::Brask, false, 0x0009, "usb\\vid_20d3&pid_0009", Device::Brask},
    {Family::Brask, true, 0x0008, "usb\\vid_20d3&pid_0009", Device::BraskHid},
    {Family::Wandra, false, 0x000C, "usb\\vid_20d3&pid_000c", Device::Wandra},
    {Family::Wandra, true, 0x0001, "hid\\vid_20d3&pid_0001", Device::Wandra},
};

class EveryWatch : public DetectorFixture, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(EveryWatch, ReportsArrivalBeforeAndAfterStartAndEachDepartureOnce)
{
    const auto& c = GetParam();
    Attach(c.family);
    Plug(c.hid, c.productId);  // attached before the detector starts
    m_detector->Start();
    ASSERT_TRUE(m_recorder.WaitFor(1));
    UnplugAll();
    Plug(c.hid, c.productId);
    ASSERT_TRUE(m_recorder.WaitFor(3));  // the open check finds the unit still there
    UnplugAll();
    ASSERT_TRUE(m_recorder.WaitFor(4));

    const ReportRecorder::Report added{true, c.identifier, c.type};
    const ReportRecorder::Report removed{false, c.identifier, c.type};
    EXPECT_EQ(Settled(), (std::vector<ReportRecorder::Report>{added, removed, added, removed}));
}

TEST_P(EveryWatch, IgnoresOtherProductsAndVendors)
{
    const auto& c = GetParam();
    Attach(c.family);
    m_detector->Start();
    if (c.hid) {
        m_bus->PlugHid(0x20D3, 0x00FF);
        m_bus->PlugHid(0x1234, c.productId);
    } else {
        m_bus->PlugUsb({0x20D3, 0x00FF, 0, "", UsbOpenResult::Opened});
        m_bus->PlugUsb({0x1234, c.productId, 0, "", UsbOpenResult::Opened});
    }
    EXPECT_TRUE(Settled().empty());
    EXPECT_FALSE(m_detector->QueryForDevices(true));
    EXPECT_TRUE(Settled().empty());
}

INSTANTIATE_TEST_SUITE_P(Detectors, EveryWatch, ::testing::ValuesIn(kWatches));

struct OpenCheckCase {
    Family family;
    int productId;
    UsbOpenResult open;
    bool reported;
};

class OpenCheck : public DetectorFixture, public ::testing::WithParamInterface<OpenCheckCase> {};

TEST_P(OpenCheck, ReportsUnitsThatOpenOrAreHeldExclusively)
{
    const auto& c = GetParam();
    Attach(c.family);
    m_detector->Start();
    Plug(false, c.productId, c.open);
    EXPECT_EQ(Settled().size(), c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Detectors, OpenCheck,
    ::testing::Values(OpenCheckCase{Family::Brask, 0x0009, UsbOpenResult::Opened, true},
                      OpenCheckCase{Family::Brask, 0x0009, UsbOpenResult::ExclusiveAccess, true},
                      OpenCheckCase{Family::Brask, 0x0009, UsbOpenResult::Failed, false},
                      OpenCheckCase{Family::Wandra, 0x000C, UsbOpenResult::Opened, true},
                      OpenCheckCase{Family::Wandra, 0x000C, UsbOpenResult::ExclusiveAccess, true},
                      OpenCheckCase{Family::Wandra, 0x000C, UsbOpenResult::Failed, false},
                      // The print-and-cut family has no open check.
                      OpenCheckCase{Family::Mirava, 0x0003, UsbOpenResult::Failed, true}));

TEST_F(DetectorFixture, SerialCutterOfTheSecondGenerationHeldByItsDriverIsReported)
{
    Attach(Family::Brask);
    m_detector->Start();
    auto unit = m_bus->PlugSerial(0x20D3, 0x0009);
    ASSERT_TRUE(unit);
    ASSERT_TRUE(m_recorder.WaitFor(1));
    unit->Unplug();
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_EQ(Settled(), (std::vector<ReportRecorder::Report>{{true, "usb\\vid_20d3&pid_0009", Device::Brask},
                                                              {false, "usb\\vid_20d3&pid_0009", Device::Brask}}));
}

TEST_F(DetectorFixture, SecondGenerationCutterSwitchingToItsBootLoaderKeepsItsIdentifier)
{
    Attach(Family::Brask);
    m_detector->Start();
    Plug(false, 0x0009);
    ASSERT_TRUE(m_recorder.WaitFor(1));
    UnplugAll();
    // The two personalities have watches (threads) of their own: nothing orders their reports.
    ASSERT_TRUE(m_recorder.WaitFor(2));
    Plug(true, 0x0008);
    ASSERT_TRUE(m_recorder.WaitFor(3));
    const auto reports = Settled();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (ReportRecorder::Report{true, "usb\\vid_20d3&pid_0009", Device::Brask}));
    EXPECT_EQ(reports[1], (ReportRecorder::Report{false, "usb\\vid_20d3&pid_0009", Device::Brask}));
    EXPECT_EQ(reports[2], (ReportRecorder::Report{true, "usb\\vid_20d3&pid_0009", Device::BraskHid}));
}

TEST_F(DetectorFixture, TwoPrintAndCutUnitsInOneNotificationGiveTwoReportsAndOneDeparture)
{
    Attach(Family::Mirava);
    Plug(false, 0x0003);
    Plug(false, 0x0003);
    m_detector->Start();
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_EQ(Settled().size(), 2u);
}

// While one personality of a print-and-cut model is being reported (the manager opens and
// initialises the machine inside the report), an arrival of its other personality is dropped;
// the QuibbT3 HID watch has no guard.
struct GuardCase {
    int usbProduct;
    int hidProduct;
    size_t hidWatch;
    bool hidReportedMeanwhile;
};

class ArrivalGuard : public DetectorFixture, public ::testing::WithParamInterface<GuardCase> {
protected:
    // Starts a print-and-cut detector and plugs the USB personality; returns while that unit's
    // report is in progress, which it stays until released.
    void HoldFirstUsbReport(int usbProduct, std::shared_future<void> released)
    {
        Attach(Family::Mirava);
        auto insideReport = std::make_shared<std::promise<void>>();
        auto first = std::make_shared<bool>(true);
        m_recorder.SetHook([insideReport, first, released](const ReportRecorder::Report&) {
            if (!*first)
                return;
            *first = false;
            insideReport->set_value();
            released.wait();
        });
        m_detector->Start();
        Plug(false, usbProduct);
        insideReport->get_future().wait();
    }
};

TEST_P(ArrivalGuard, OtherPersonalityArrivingDuringAReport)
{
    const auto& c = GetParam();
    std::promise<void> release;
    HoldFirstUsbReport(c.usbProduct, release.get_future().share());

    Plug(true, c.hidProduct);
    // The HID watch handles its arrival on its own thread while the USB report is still running.
    ASSERT_TRUE(RunsThrough(m_detector->WatchLoops().at(c.hidWatch)));
    release.set_value();
    ASSERT_TRUE(m_recorder.WaitFor(c.hidReportedMeanwhile ? 2 : 1));
    m_detector->WaitForPendingReports();

    const auto reports = m_recorder.Reports();
    EXPECT_EQ(reports.size(), c.hidReportedMeanwhile ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Detectors, ArrivalGuard,
                         ::testing::Values(GuardCase{0x0003, 0x0002, 1, false}, GuardCase{0x0005, 0x0004, 3, false},
                                           GuardCase{0x0007, 0x0006, 5, true}));

// The guards belong to their detector: a report in progress in one detector holds back nothing
// that another detector of the same family sees.
TEST_P(ArrivalGuard, ReportInProgressHoldsBackNoOtherDetector)
{
    const auto& c = GetParam();
    std::promise<void> release;
    HoldFirstUsbReport(c.usbProduct, release.get_future().share());

    auto other = MakeDetector(Family::Mirava);
    ReportRecorder otherReports;
    other->m_addedSignal.connect([&](char* id, Device::DeviceType type) { otherReports.Record(true, id, type); });
    other->Start();  // the unit attached already is reported at once
    const bool usbReported = otherReports.WaitFor(1);
    other->WaitForPendingReports();
    Plug(true, c.hidProduct);
    const bool hidReported = otherReports.WaitFor(2);
    other->WaitForPendingReports();
    release.set_value();
    m_detector->WaitForPendingReports();

    EXPECT_TRUE(usbReported);
    EXPECT_TRUE(hidReported);
    EXPECT_EQ(otherReports.Reports().size(), 2u);
}

TEST_F(DetectorFixture, HidRunLoopsBelongToTheHidWatches)
{
    constexpr size_t kHidWatch = 1;  // the first model's HID watch, and the designer's
    auto mirava = MakeDetector(Family::Mirava);
    auto wandra = MakeDetector(Family::Wandra);
    EXPECT_EQ(mirava->WatchLoops().at(kHidWatch), nullptr);
    mirava->Start();
    wandra->Start();
    ASSERT_NE(mirava->WatchLoops().at(kHidWatch), nullptr);
    ASSERT_NE(wandra->WatchLoops().at(kHidWatch), nullptr);

    // A task posted to the loop runs on the HID watch's thread, where its reports run.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    mirava->WatchLoops().at(kHidWatch)->Post([ran] { ran->set_value(std::this_thread::get_id()); });
    std::thread::id loopThread = ran->get_future().get();
    std::thread::id reportThread;
    mirava->m_addedSignal.connect([&](char*, Device::DeviceType) { reportThread = std::this_thread::get_id(); });
    m_bus->PlugHid(0x20D3, 0x0002);
    mirava->WaitForPendingReports();
    EXPECT_EQ(reportThread, loopThread);
}

}  // namespace
