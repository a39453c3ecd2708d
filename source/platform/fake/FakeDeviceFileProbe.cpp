/*
 * Each CanOpen records the path under the lock and answers with the flag the test last set.
 */
#include "platform/fake/FakeDeviceFileProbe.h"

std::vector<std::string> FakeDeviceFileProbe::Probed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probed;
}

bool FakeDeviceFileProbe::CanOpen(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probed.push_back(path);
    return m_opens;
}
