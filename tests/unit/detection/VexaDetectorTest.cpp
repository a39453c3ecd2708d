/*
 * Tests MacVexaDeviceDetector on a fake bus. Plugging or unplugging the converter unit must
 * produce added and removed reports named "Vexa", with an arrival reported only once the presence
 * check confirms it. FakePresence answers that check and counts each call, so tests can see
 * whether the detector asked. Each test starts the detector, changes the bus, then waits for
 * pending reports before comparing what ReportRecorder collected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "ReportRecorder.h"
#include "mac/detection/MacVexaDeviceDetector.h"
#include "shared/families/MachineFamilies.h"
#include "platform/fake/FakeBus.h"

namespace {

// Answers the detector's presence question from attached and counts calls in asked; both are
// atomic because the watch thread reads them while the test writes and reads them.
class FakePresence : public VexaPresence {
public:
    bool IsVexaAttached() override
    {
        ++asked;
        return attached;
    }
    std::atomic<bool> attached{true};
    std::atomic<int> asked{0};
};

class VexaDetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
        // Presence is made before the detector, which takes it in its constructor, and both
        // signals are connected before any Start so no report is missed.
        m_presence = std::make_shared<FakePresence>();
        m_detector = std::make_shared<MacVexaDeviceDetector>(m_presence, *MachineFamilies::ForDriverType(Device::Vexa));
        m_detector->m_addedSignal.connect([this](char* id, Device::DeviceType t) { m_recorder.Record(true, id, t); });
        m_detector->m_removedSignal.connect([this](char* id, Device::DeviceType t) { m_recorder.Record(false, id, t); });
    }

    // Defaults to the vendor and product pair the detector reports; tests pass another pair to
    // plug a unit it must ignore.
    std::string PlugConverter(int vendor = 0x0403, int product = 0x6001)
    {
        return m_bus->PlugUsb({vendor, product, 0x0600, "A1B2C3", UsbOpenResult::Opened});
    }

    std::vector<ReportRecorder::Report> Settled()
    {
        m_detector->WaitForPendingReports();
        return m_recorder.Reports();
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<FakePresence> m_presence;
    std::shared_ptr<MacVexaDeviceDetector> m_detector;
    ReportRecorder m_recorder;
    const ReportRecorder::Report m_added{true, "Vexa", Device::Vexa};
    const ReportRecorder::Report m_removed{false, "Vexa", Device::Vexa};
};

TEST_F(VexaDetectorTest, CutterAttachedBeforeStartIsReportedOnceThenItsDeparture)
{
    const auto converter = PlugConverter();
    EXPECT_TRUE(Settled().empty());  // nothing is watched before the start
    m_detector->Start();
    ASSERT_TRUE(m_recorder.WaitFor(1));
    m_bus->UnplugUsb(converter);
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_EQ(Settled(), (std::vector<ReportRecorder::Report>{m_added, m_removed}));
}

// With presence denied the arrival asks exactly once and reports nothing, yet the departure is
// still reported.
TEST_F(VexaDetectorTest, ConverterTheTransportDoesNotConfirmIsNotReportedButItsDepartureIs)
{
    m_presence->attached = false;
    m_detector->Start();
    const auto converter = PlugConverter();
    m_detector->WaitForPendingReports();
    EXPECT_EQ(m_presence->asked.load(), 1);
    m_bus->UnplugUsb(converter);
    ASSERT_TRUE(m_recorder.WaitFor(1));
    EXPECT_EQ(Settled(), (std::vector<ReportRecorder::Report>{m_removed}));
}

// A different product and a different vendor neither report nor reach the presence check, and
// QueryForDevices finds nothing.
TEST_F(VexaDetectorTest, OtherUnitsAndQueriesReportNothing)
{
    m_detector->Start();
    PlugConverter(0x0403, 0x6015);
    PlugConverter(0x20D3, 0x6001);
    EXPECT_FALSE(m_detector->QueryForDevices(true));
    EXPECT_TRUE(Settled().empty());
    EXPECT_EQ(m_presence->asked.load(), 0);
}

TEST_F(VexaDetectorTest, StoppingWhileIdleAndStartingTwiceAreHarmless)
{
    m_detector->Start();
    // A second Start still yields a single report for one converter.
    m_detector->Start();
    PlugConverter();
    ASSERT_TRUE(m_recorder.WaitFor(1));
    EXPECT_EQ(Settled().size(), 1u);
    m_detector.reset();  // joins the watch thread
}

}  // namespace
