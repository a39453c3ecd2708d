#pragma once

#include "mac/simulation/SimulatedDriver.h"

#include <condition_variable>
#include <mutex>

// A scripted machine whose start-up (Initialize) waits until the test lets it finish.
class HeldStartDriver : public SimulatedDriver {
public:
    HeldStartDriver(DeviceType type, const char* id) : SimulatedDriver(type, id, {}) {}
    void Initialize() override;
    // True once the start-up has begun (waits up to 10 s).
    bool WaitEntered();
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};
