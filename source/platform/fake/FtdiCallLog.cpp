/*
 * Keeps the recorded calls in order under a mutex. Add drops calls while recording is off,
 * checking that flag before locking. Clear empties the list and resets the write counter together.
 */
#include "platform/fake/FtdiCallLog.h"

void FtdiCallLog::Add(FtdiCall call)
{
    if (!m_recording)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<FtdiCall> FtdiCallLog::All() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<FtdiCall> FtdiCallLog::OfKind(FtdiCall::Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FtdiCall> matching;
    for (const auto& call : m_calls)
        if (call.kind == kind)
            matching.push_back(call);
    return matching;
}

void FtdiCallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_writeCalls = 0;
}
