#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The writes side of a scripted unit (Unit derives from this): every write the driver made, in
// order, and the test's responder that plays the unit's answer to each. The responder runs on the
// writing thread, outside the lock, after a slow unit's delay, so that it may feed the unit.
template <class Unit>
class ScriptedWrites {
public:
    using WrittenBytes = std::vector<unsigned char>;
    using Responder = std::function<void(Unit& unit, const WrittenBytes& written)>;

    void SetResponder(Responder responder)
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        m_responder = std::move(responder);
    }
    // Each write takes this long (a slow unit).
    void SetWriteDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        m_writeDelay = delay;
    }

    std::vector<WrittenBytes> Writes() const
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        return m_writes;
    }
    std::size_t WriteCount() const
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        return m_writes.size();
    }
    // Waits until the writes satisfy the condition; false after five seconds (a hang guard).
    bool WaitForWrites(const std::function<bool(const std::vector<WrittenBytes>&)>& condition)
    {
        std::unique_lock<std::mutex> lock(m_writesMutex);
        return m_writesChanged.wait_for(lock, std::chrono::seconds(5), [&] { return condition(m_writes); });
    }

protected:
    // A write the unit took: recorded, then answered.
    void TakeWrite(const WrittenBytes& written)
    {
        Responder responder;
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard<std::mutex> lock(m_writesMutex);
            m_writes.push_back(written);
            responder = m_responder;
            delay = m_writeDelay;
        }
        m_writesChanged.notify_all();
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        if (responder)
            responder(static_cast<Unit&>(*this), written);
    }

private:
    mutable std::mutex m_writesMutex;
    std::condition_variable m_writesChanged;
    std::vector<WrittenBytes> m_writes;
    Responder m_responder;
    std::chrono::milliseconds m_writeDelay{0};
};
