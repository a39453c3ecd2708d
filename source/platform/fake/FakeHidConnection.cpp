/*
 * Connects a FakeHidUnit to the HidConnection interface. When a handler is given, a reader thread
 * loops on NextInputReport and passes each report to it until the unit is closed or detached.
 * Close is idempotent under a mutex and wakes the reader through CloseConnection before joining
 * it.
 */
#include "platform/fake/FakeHidConnection.h"

#include <algorithm>
#include <vector>

#include "platform/fake/FakeHidUnit.h"

FakeHidConnection::FakeHidConnection(std::shared_ptr<FakeHidUnit> unit, HidInputReportHandler onInputReport)
    : m_unit(std::move(unit)), m_onInputReport(std::move(onInputReport))
{
    if (m_onInputReport)
        m_reader = std::thread([this] {
            std::vector<unsigned char> report;
            while (m_unit->NextInputReport(report) && !m_closed)
                m_onInputReport(report.data(), report.size());
        });
}

FakeHidConnection::~FakeHidConnection() { Close(); }

bool FakeHidConnection::IsOpen() const { return !m_closed && m_unit->Attached(); }

void FakeHidConnection::Close()
{
    std::lock_guard<std::mutex> lock(m_closeMutex);
    if (m_closed)
        return;
    m_closed = true;
    m_unit->CloseConnection();
    if (m_reader.joinable()) {
        // Close may run on the reader thread itself, from inside the handler. Joining there would
        // deadlock, so the thread is detached instead.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
}

int FakeHidConnection::WriteReport(unsigned char reportId, const unsigned char* data, size_t length)
{
    if (m_closed)
        return 0;
    std::vector<unsigned char> report;
    report.reserve(length + 1);
    report.push_back(reportId);
    report.insert(report.end(), data, data + length);
    // Success reports the payload length, without the prepended report id byte.
    return m_unit->WriteOutputReport(report) ? static_cast<int>(length) : 0;
}

int FakeHidConnection::GetInputReport(unsigned char reportId, unsigned char* data, size_t length)
{
    if (m_closed)
        return -1;
    const auto reply = m_unit->RequestInputReport(reportId);
    if (reply.empty())
        return -1;
    // A reply longer than the caller's buffer is cut to the buffer's length.
    const size_t count = std::min(reply.size(), length);
    std::copy(reply.begin(), reply.begin() + count, data);
    return static_cast<int>(count);
}
