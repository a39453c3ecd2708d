#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shared/devices/Device.h"

// Collects a detector's reports, in the order they were fired, from whatever thread fires them.
class ReportRecorder {
public:
    struct Report {
        bool added;
        std::string deviceId;
        Device::DeviceType type;
        bool operator==(const Report& other) const
        {
            return added == other.added && deviceId == other.deviceId && type == other.type;
        }
    };

    void Record(bool added, const char* deviceId, Device::DeviceType type)
    {
        std::function<void(const Report&)> hook;
        Report report{added, deviceId, type};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hook;
        }
        // The hook runs on the reporting thread, inside the report, as the manager's work would.
        if (hook)
            hook(report);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back(report);
        }
        m_changed.notify_all();
    }

    // Waits until at least count reports came; false if they did not come within a generous bound
    // (a hang guard, not a timing assertion).
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reports.size() >= count; });
    }

    std::vector<Report> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    void SetHook(std::function<void(const Report&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    std::function<void(const Report&)> m_hook;
};
