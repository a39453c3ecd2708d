/*
 * Plays a HID unit in memory for tests. Each write counts an attempt and returns 0 while the unit
 * is closed or on the attempt FailWrite chose; otherwise its bytes go to TakeWrite. Reads block on
 * m_changed until Feed queues a report or CloseDevice clears m_open. One mutex guards the queue,
 * the counters and the open flag, and Feed and CloseDevice notify only after releasing it.
 */
#include "ScriptedMiravaHid.h"

#include <algorithm>
#include <cstring>

ScriptedMiravaHid::ScriptedMiravaHid() : MiravaHidDevice("hid\\vid_20d3&pid_0002") {}

ScriptedMiravaHid::~ScriptedMiravaHid()
{
    Close();
}

int ScriptedMiravaHid::WriteBuffer(unsigned char* data, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_writeAttempts;
        // A write to a closed unit still counts as an attempt. After FailWrite(3), attempts 1 and
        // 2 pass and attempt 3 returns 0. A value of 0 never matches, because the counter is at
        // least 1 here.
        if (!m_open || m_writeAttempts == m_failingWrite)
            return 0;
    }
    TakeWrite(Bytes(data, data + length));
    return length;
}

int ScriptedMiravaHid::WaitForReport(unsigned char* data, int length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_open || !m_input.empty(); });
    if (!m_open)
        return 0;
    const Bytes report = m_input.front();
    m_input.pop_front();
    // A report longer than the caller's buffer is cut short and its tail is lost. For example, a
    // 64-byte report read into a 32-byte buffer returns 32.
    const int count = std::min<int>(length, static_cast<int>(report.size()));
    std::memcpy(data, report.data(), static_cast<std::size_t>(count));
    return count;
}

bool ScriptedMiravaHid::OpenDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    return true;
}

void ScriptedMiravaHid::CloseDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    m_changed.notify_all();
}

void ScriptedMiravaHid::Feed(const Bytes& report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.push_back(report);
    }
    m_changed.notify_all();
}

void ScriptedMiravaHid::FailWrite(std::size_t nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failingWrite = nth;
    m_writeAttempts = 0;
}

bool ScriptedMiravaHid::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}
