#include "platform/RunLoopThread.h"

RunLoopThread::RunLoopThread(std::function<void(RunLoop& loop)> body) : m_loop(std::make_shared<RunLoop>())
{
    m_thread = std::thread([loop = m_loop, body = std::move(body)] { body(*loop); });
}

RunLoopThread::~RunLoopThread()
{
    m_loop->Stop();
    if (m_thread.joinable()) {
        // A watch destroyed from inside its own callback cannot wait for itself.
        if (OnLoopThread())
            m_thread.detach();
        else
            m_thread.join();
    }
}
