/*
 * Lets a test hold a simulated machine's start-up: Initialize marks entry and waits for Release,
 * which the test calls after WaitEntered. One mutex and condition variable guard both flags.
 */
#include "HeldStartDriver.h"

#include <chrono>

using namespace std::chrono_literals;

void HeldStartDriver::Initialize()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        // After 10 s without Release, start-up goes on regardless, so a test that never releases
        // does not hang.
        m_changed.wait_for(lock, 10s, [this] { return m_released; });
    }
    SimulatedDriver::Initialize();
}

bool HeldStartDriver::WaitEntered()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [this] { return m_entered; });
}

void HeldStartDriver::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}
