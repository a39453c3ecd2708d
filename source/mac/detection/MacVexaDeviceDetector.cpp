/*
 * Bridges the converter watch's signals to this detector's reports: an arrival counts only if
 * VexaPresence confirms the cutter, while a departure always counts. Both signal handlers capture
 * this, and the destructor stops the watch so they stop firing.
 */
#include "mac/detection/MacVexaDeviceDetector.h"

namespace {
const char kVexaIdentifier[] = "Vexa";
}

MacVexaDeviceDetector::MacVexaDeviceDetector(std::shared_ptr<VexaPresence> ftdUSB, const MachineFamily& family)
    : DeviceDetector(&family), m_ftdUSB(std::move(ftdUSB)), m_usbWatcher(std::make_shared<MacVexaDeviceDetector2>())
{
    m_usbWatcher->m_usbAddedSignal.connect([this](char* deviceId) { DeviceAdded2(deviceId); });
    m_usbWatcher->m_usbRemovedSignal.connect([this](char* deviceId) { DeviceRemoved2(deviceId); });
}

MacVexaDeviceDetector::~MacVexaDeviceDetector() { Stop(); }

bool MacVexaDeviceDetector::QueryForDevices(bool) { return false; }

void MacVexaDeviceDetector::Start() { m_usbWatcher->Start(); }

void MacVexaDeviceDetector::Stop() { m_usbWatcher->Stop(); }

void MacVexaDeviceDetector::DeviceAdded2(char*)
{
    // With no presence object, arrivals are never reported.
    if (m_ftdUSB && m_ftdUSB->IsVexaAttached())
        ReportAdded(kVexaIdentifier, Device::Vexa);
}

void MacVexaDeviceDetector::DeviceRemoved2(char*) { ReportRemoved(kVexaIdentifier, Device::Vexa); }

std::vector<std::shared_ptr<RunLoop>> MacVexaDeviceDetector::WatchLoops() const { return {m_usbWatcher->Loop()}; }
