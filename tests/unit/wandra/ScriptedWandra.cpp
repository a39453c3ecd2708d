/*
 * Implements ScriptedWandra, a WandraDevice whose transport calls work on in-memory queues guarded
 * by m_mutex. Feed adds answers to m_input and wakes waiters on m_changed, FeedExchangeReply
 * supplies the HID write-and-read replies, and AnswerEndlessly sets a packet that CDC reads return
 * whenever m_input is empty. Writes are handed to TakeWrite while the unit is open. CloseDevice
 * clears m_open, records how many transport calls were still running and wakes any WaitForReport,
 * so a blocked read ends.
 */
#include "ScriptedWandra.h"

#include <algorithm>
#include <cstring>

namespace {
// Counts a transport call for the whole of its run.
class CallInProgress {
public:
    // Increments on construction and decrements on destruction, so a call is counted even when it
    // returns early; copying is deleted because a copy would decrement twice.
    explicit CallInProgress(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~CallInProgress() { --m_count; }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;

private:
    std::atomic<int>& m_count;
};
}  // namespace

ScriptedWandra::ScriptedWandra(bool cdc) : WandraDevice("usb\\vid_20d3&pid_000c", DriverServices{})
{
    // The flag chooses between the stream branch and the report branch of ReadBuffer and
    // WriteReadBuffer.
    SetUseCDCMode(cdc);
}

ScriptedWandra::~ScriptedWandra()
{
    // Close runs here, in the destructor body, before the queues, mutex and condition variable are
    // destroyed.
    Close();
}

int ScriptedWandra::WriteBuffer(unsigned char* data, int length)
{
    CallInProgress call(m_callsInProgress);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock covers only the open check and is released before TakeWrite runs.
        if (!m_open)
            return 0;
    }
    TakeWrite(Bytes(data, data + length));
    return length;
}

int ScriptedWandra::ReadBuffer(unsigned char* data, int length)
{
    // Counted before the lock, whether or not the read yields anything.
    if (!GetSecure())
        ++m_plainReads;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (GetUseCDCMode()) {
        CallInProgress call(m_callsInProgress);
        if (!m_open)
            return 0;
        // The endless packet is copied without being consumed, so every CDC read after the queue
        // empties gets it again.
        if (m_input.empty() && !m_endless.empty()) {
            const int count = std::min<int>(length, static_cast<int>(m_endless.size()));
            std::memcpy(data, m_endless.data(), static_cast<std::size_t>(count));
            return count;
        }
        int count = 0;
        // CDC reads join fed chunks into one stream, and a partly taken chunk keeps its rest at
        // the front. For example, a read of 4 from chunks of 3 and 5 bytes takes 3 + 1 and leaves
        // 4 for the next read.
        while (count < length && !m_input.empty()) {
            Bytes& front = m_input.front();
            const int take = std::min<int>(length - count, static_cast<int>(front.size()));
            std::memcpy(data + count, front.data(), static_cast<std::size_t>(take));
            front.erase(front.begin(), front.begin() + take);
            count += take;
            if (front.empty())
                m_input.pop_front();
        }
        return count;
    }
    // An HID read takes a report that came already, or nothing.
    if (!m_open || m_input.empty())
        return 0;
    // A report is taken whole; bytes beyond length are dropped, not kept for the next read.
    const Bytes report = m_input.front();
    m_input.pop_front();
    const int count = std::min<int>(length, static_cast<int>(report.size()));
    std::memcpy(data, report.data(), static_cast<std::size_t>(count));
    return count;
}

int ScriptedWandra::WaitForReport(unsigned char* data, int length)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until input arrives or the unit closes. The lock is dropped before ReadBuffer,
        // which locks again and returns 0 once the unit is closed.
        m_changed.wait(lock, [this] { return !m_open || !m_input.empty(); });
    }
    return ReadBuffer(data, length);
}

int ScriptedWandra::WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    if (WriteBuffer(out, outLength) <= 0)
        return 0;
    // CDC answers come from the stream; HID answers come from the separate m_exchangeReplies
    // queue, and the call returns 0 when none was fed.
    if (GetUseCDCMode())
        return ReadBuffer(in, inLength);
    CallInProgress call(m_callsInProgress);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exchangeReplies.empty())
        return 0;
    const Bytes reply = m_exchangeReplies.front();
    m_exchangeReplies.pop_front();
    const int count = std::min<int>(inLength, static_cast<int>(reply.size()));
    std::memcpy(in, reply.data(), static_cast<std::size_t>(count));
    return count;
}

bool ScriptedWandra::OpenDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_opens;
    // SetOpenResult decides whether opening succeeds; m_opens counts every attempt either way.
    m_open = m_openResult;
    return m_open;
}

void ScriptedWandra::CloseDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sampled under the lock before the flag changes; waiters are woken only after the lock is
        // released.
        m_callsAtClose = m_callsInProgress.load();
        m_open = false;
        ++m_closes;
    }
    m_changed.notify_all();
}

void ScriptedWandra::SetReadTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readTimeouts.push_back(milliseconds);
}

void ScriptedWandra::Feed(const Bytes& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.push_back(bytes);
    }
    m_changed.notify_all();
}

void ScriptedWandra::FeedExchangeReply(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exchangeReplies.push_back(bytes);
}

void ScriptedWandra::AnswerEndlessly(const Bytes& packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endless = packet;
}

std::vector<int> ScriptedWandra::ReadTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readTimeouts;
}
