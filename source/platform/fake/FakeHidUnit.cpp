/*
 * Holds the state that a simulated HID unit's connection and its peer share: the attached and open
 * flags and the queue of input reports, all guarded by one mutex and condition variable. Every
 * state change notifies all waiters, so the reader in NextInputReport and a sender in
 * SendInputReportWhenRoom both recheck, and closing or detaching makes both give up.
 */
#include "platform/fake/FakeHidUnit.h"

#include "platform/fake/FakeHidPeer.h"

FakeHidUnit::FakeHidUnit(UsbDeviceInfo info, std::shared_ptr<FakeHidPeer> peer)
    : m_info(std::move(info)), m_peer(std::move(peer))
{
}

bool FakeHidUnit::Attached() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attached;
}

bool FakeHidUnit::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

void FakeHidUnit::SendInputReport(std::vector<unsigned char> report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || !m_attached)
            return;
        // This path does not wait for room, so the queue can grow past kEndpointDepth.
        m_inputReports.push_back(std::move(report));
    }
    m_changed.notify_all();
}

bool FakeHidUnit::SendInputReportWhenRoom(std::vector<unsigned char> report)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_open || !m_attached || m_inputReports.size() < kEndpointDepth; });
        if (!m_open || !m_attached)
            return false;
        m_inputReports.push_back(std::move(report));
    }
    m_changed.notify_all();
    return true;
}

std::vector<std::vector<unsigned char>> FakeHidUnit::OutputReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputReports;
}

bool FakeHidUnit::TryOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_attached || m_open)
        return false;
    m_open = true;
    // Reports left over from an earlier connection are dropped so that a new open starts empty.
    m_inputReports.clear();
    return true;
}

void FakeHidUnit::CloseConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_inputReports.clear();
    }
    m_changed.notify_all();
}

void FakeHidUnit::Detach()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attached = false;
    }
    m_changed.notify_all();
}

bool FakeHidUnit::WriteOutputReport(const std::vector<unsigned char>& report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || !m_attached)
            return false;
        // The report is recorded under the lock, but the peer is called after the lock is
        // released, so the peer can call SendInputReport on this unit without deadlocking.
        m_outputReports.push_back(report);
    }
    if (m_peer)
        m_peer->OnOutputReport(*this, report);
    return true;
}

std::vector<unsigned char> FakeHidUnit::RequestInputReport(unsigned char reportId)
{
    if (!IsOpen() || !Attached() || !m_peer)
        return {};
    return m_peer->OnGetInputReport(*this, reportId);
}

bool FakeHidUnit::NextInputReport(std::vector<unsigned char>& report)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_inputReports.empty() || !m_open || !m_attached; });
    // Close and detach take priority over queued reports: once either happens, pending reports are
    // not delivered.
    if (!m_open || !m_attached)
        return false;
    report = std::move(m_inputReports.front());
    m_inputReports.pop_front();
    // A sender waiting for room goes on.
    m_changed.notify_all();
    return true;
}
