#include "WandraFaults.h"

bool WandraFaults::Take(std::atomic<int>& armed, int number)
{
    int expected = number;
    return number > 0 && armed.compare_exchange_strong(expected, 0);
}

bool WandraFaults::TakeBusy()
{
    int left = m_busy.load();
    while (left > 0)
        if (m_busy.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}
