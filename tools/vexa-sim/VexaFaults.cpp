/*
 * A compare-exchange countdown: each cut takes one step, and only the cut that brings the count
 * from 1 to 0 gets true.
 */
#include "VexaFaults.h"

bool VexaFaults::CutEndsInUnplug()
{
    int left = m_cutsBeforeUnplug.load();
    while (left > 0) {
        if (m_cutsBeforeUnplug.compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}
