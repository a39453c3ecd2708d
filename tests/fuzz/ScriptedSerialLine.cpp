/*
 * Answers writes synchronously. Write appends the answerer's bytes to an input queue, which Read,
 * BytesWaiting and DiscardInput use under the mutex. After Close, every Read and Write returns
 * kLineError.
 */
#include "ScriptedSerialLine.h"

#include <algorithm>

int ScriptedSerialLine::Read(unsigned char* data, size_t length)
{
    if (!m_open)
        return kLineError;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t count = std::min(length, m_input.size());
    std::copy_n(m_input.begin(), count, data);
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(count));
    // An empty queue yields kTimedOut rather than 0, so callers see a time-out instead of a
    // zero-length read.
    return count == 0 ? kTimedOut : static_cast<int>(count);
}

int ScriptedSerialLine::Write(const unsigned char* data, size_t length)
{
    if (!m_open)
        return kLineError;
    // The answerer runs before the lock is taken, so the mutex is not held while it runs.
    const Bytes answer = m_answerer(Bytes(data, data + length));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.insert(m_input.end(), answer.begin(), answer.end());
    return static_cast<int>(length);
}

int ScriptedSerialLine::BytesWaiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_input.size());
}

void ScriptedSerialLine::DiscardInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.clear();
}
