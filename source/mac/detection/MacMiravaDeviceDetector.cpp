/*
 * Mirava family detector built from a fixed six-row table, with reports forwarded to ReportAdded
 * and ReportRemoved. The guard pointers name objects from DetectionGuards.h, so rows pointing at
 * the same object share one guard: the first two rows, the next two, while the fifth has its own
 * and the last has none.
 */
#include "mac/detection/MacMiravaDeviceDetector.h"

#include "mac/detection/DetectionGuards.h"

namespace {

const std::vector<FamilyWatchSpec>& MiravaWatches()
{
    static const std::vector<FamilyWatchSpec> watches = {
        {false, 0x0003, "usb\\vid_20d3&pid_0003", Device::Mirava, &miravaDetection, false, true},
        {true, 0x0002, "hid\\vid_20d3&pid_0002", Device::MiravaHid, &miravaDetection, false, false},
        {false, 0x0005, "usb\\vid_20d3&pid_0005", Device::Mirava, &quibbDetection, false, true},
        {true, 0x0004, "hid\\vid_20d3&pid_0004", Device::MiravaHid, &quibbDetection, false, false},
        {false, 0x0007, "usb\\vid_20d3&pid_0007", Device::Mirava, &quibbT3Detection, false, true},
        {true, 0x0006, "hid\\vid_20d3&pid_0006", Device::MiravaHid, nullptr, false, false},
    };
    return watches;
}

// Position of the second table row, the one GetMiravaHidRunLoop asks for.
constexpr size_t kMiravaHidWatch = 1;

}  // namespace

MacMiravaDeviceDetector::MacMiravaDeviceDetector()
    : m_watches(
          MiravaWatches(), [this](const std::string& id, Device::DeviceType type) { ReportAdded(id, type); },
          [this](const std::string& id, Device::DeviceType type) { ReportRemoved(id, type); })
{
}

MacMiravaDeviceDetector::~MacMiravaDeviceDetector() { Stop(); }

// Returns false without searching; the watches report on their own.
bool MacMiravaDeviceDetector::QueryForDevices(bool) { return false; }

void MacMiravaDeviceDetector::Start() { m_watches.Start(); }

void MacMiravaDeviceDetector::Stop() { m_watches.Stop(); }

std::shared_ptr<RunLoop> MacMiravaDeviceDetector::GetMiravaHidRunLoop() const { return m_watches.Loop(kMiravaHidWatch); }

std::vector<std::shared_ptr<RunLoop>> MacMiravaDeviceDetector::WatchLoops() const { return m_watches.Loops(); }
