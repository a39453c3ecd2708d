/*
 * Takes one from a shared count by compare-and-swap, retrying with the reloaded value, never below
 * zero.
 */
#include "CutterFaults.h"

bool CutterFaults::TakeOne(std::atomic<int>& left)
{
    int now = left.load();
    while (now > 0) {
        if (left.compare_exchange_weak(now, now - 1))
            return true;
    }
    return false;
}
