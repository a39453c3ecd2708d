/*
 * Runs the ping on a thread of its own. Start launches Run. Stop sets the stop flag under m_mutex,
 * wakes the wait and joins. Wake nudges a waiting thread after `heldBack` may have changed.
 * m_threadMutex guards only the thread object; m_mutex guards the flag and the waits.
 */
#include "shared/families/mirava/MiravaKeepAlive.h"

#include "platform/Sleeper.h"

MiravaKeepAlive::MiravaKeepAlive(std::function<void()> ping, std::function<bool()> heldBack)
    : m_ping(std::move(ping)), m_heldBack(std::move(heldBack))
{
}

MiravaKeepAlive::~MiravaKeepAlive()
{
    Stop();
}

void MiravaKeepAlive::Start()
{
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void MiravaKeepAlive::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    std::thread ending;
    {
        std::lock_guard<std::mutex> threadLock(m_threadMutex);
        ending = std::move(m_thread);
    }
    // A Stop called from inside the ping runs on the thread itself, where joining would throw, so
    // the thread is detached instead.
    if (ending.joinable() && ending.get_id() != std::this_thread::get_id())
        ending.join();
    else if (ending.joinable())
        ending.detach();
}

void MiravaKeepAlive::Wake()
{
    {
        // The thread is either before its look at `heldBack` or already waiting: a wake never
        // falls between the two.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_wake.notify_all();
}

void MiravaKeepAlive::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto stopped = [this] { return m_stop; };
    while (!m_stop) {
        // With its predicate, wait_for returns true only when stopped; after the full interval it
        // returns false and a ping follows.
        if (m_wake.wait_for(lock, ProtocolTime(kInterval), stopped))
            break;
        while (!m_stop && m_heldBack())
            m_wake.wait_for(lock, ProtocolTime(kHeldBackPause));
        if (m_stop)
            break;
        // The lock is let go around the ping so that Stop and Wake are not kept waiting while it
        // runs.
        lock.unlock();
        m_ping();
        lock.lock();
    }
}
