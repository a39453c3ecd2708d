/*
 * Setters and getters of the three answer texts, all under one mutex; the getters return copies,
 * so callers use a text without holding the lock.
 */
#include "MiravaSimFaults.h"

void MiravaSimFaults::SetStatusText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusText = text;
}

std::string MiravaSimFaults::StatusText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusText;
}

void MiravaSimFaults::SetVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

std::string MiravaSimFaults::Version() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

void MiravaSimFaults::SetSerial(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serial = serial;
}

std::string MiravaSimFaults::Serial() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serial;
}
