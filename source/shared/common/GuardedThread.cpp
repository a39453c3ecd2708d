/*
 * Wraps one thread that one caller starts and another joins; the destructor joins too, so a
 * running body is waited for before the object goes.
 */
#include "shared/common/GuardedThread.h"

GuardedThread::~GuardedThread()
{
    Join();
}

void GuardedThread::Start(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread = std::thread(std::move(body));
}

void GuardedThread::Join()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ending = std::move(m_thread);
    }
    // A thread joining itself would throw, so in that case the thread is detached.
    if (ending.joinable() && ending.get_id() != std::this_thread::get_id())
        ending.join();
    else if (ending.joinable())
        ending.detach();
}
