/*
 * Queues packets between threads. Push appends a packet and notifies, and TryTake polls. WaitTake
 * and WaitTakeFor block until a packet or a Wake arrives, and a pending Wake is served before any
 * queued packet.
 */
#include "shared/families/wandra/WandraReadQueue.h"

void WandraReadQueue::Push(const WandraPacket& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(packet);
    }
    // Notifying after the lock is released lets a woken taker acquire the lock without blocking
    // again.
    m_changed.notify_all();
}

void WandraReadQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.clear();
}

std::optional<WandraPacket> WandraReadQueue::TryTake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_packets.empty())
        return std::nullopt;
    WandraPacket packet = m_packets.front();
    m_packets.pop_front();
    return packet;
}

std::optional<WandraPacket> WandraReadQueue::WaitTake()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wakeups and also catches a Wake that came before the
    // wait.
    m_changed.wait(lock, [this] { return m_wakePending || !m_packets.empty(); });
    return TakeAfterWait();
}

std::optional<WandraPacket> WandraReadQueue::WaitTakeFor(std::chrono::microseconds limit, bool& timedOut)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    timedOut = !m_changed.wait_for(lock, limit, [this] { return m_wakePending || !m_packets.empty(); });
    return timedOut ? std::nullopt : TakeAfterWait();
}

std::optional<WandraPacket> WandraReadQueue::TakeAfterWait()
{
    if (m_wakePending) {
        // Clearing the flag makes each Wake end exactly one wait; queued packets stay for the next
        // call.
        m_wakePending = false;
        return std::nullopt;
    }
    WandraPacket packet = m_packets.front();
    m_packets.pop_front();
    return packet;
}

void WandraReadQueue::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakePending = true;
    }
    m_changed.notify_all();
}
