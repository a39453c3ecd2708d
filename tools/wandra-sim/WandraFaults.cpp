/*
 * Counts down the busy answers, never below zero, even when callers race.
 */
#include "WandraFaults.h"

bool WandraFaults::TakeBusy()
{
    int left = m_busy.load();
    while (left > 0)
        if (m_busy.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}
