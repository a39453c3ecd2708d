#include "shared/devices/detection/DeviceDetector.h"

#include "platform/RunLoop.h"

namespace {

// The slots take a mutable text (the manager keeps the historical char* signature); each report
// gets its own copy so that no slot can change what the next one sees.
void Fire(boost::signals2::signal<void(char*, Device::DeviceType)>& signal, const std::string& deviceId,
          Device::DeviceType type)
{
    std::vector<char> text(deviceId.begin(), deviceId.end());
    text.push_back('\0');
    signal(text.data(), type);
}

}  // namespace

void DeviceDetector::ReportAdded(const std::string& deviceId, Device::DeviceType type)
{
    Fire(m_addedSignal, deviceId, type);
}

void DeviceDetector::ReportRemoved(const std::string& deviceId, Device::DeviceType type)
{
    Fire(m_removedSignal, deviceId, type);
}

void DeviceDetector::WaitForPendingReports() const
{
    for (const auto& loop : WatchLoops())
        if (loop)
            loop->WaitUntilIdle();
}
