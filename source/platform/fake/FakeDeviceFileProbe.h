#pragma once

#include "platform/DeviceFileProbe.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A probe whose answer the test sets (by default every file opens); it records the paths asked about.
class FakeDeviceFileProbe : public DeviceFileProbe {
public:
    void SetOpens(bool opens) { m_opens = opens; }
    std::vector<std::string> Probed() const;

    bool CanOpen(const std::string& path) override;

private:
    std::atomic<bool> m_opens{true};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_probed;
};
