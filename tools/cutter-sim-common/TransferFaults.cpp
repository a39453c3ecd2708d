/*
 * Disarms a switch atomically, so only one caller sees true.
 */
#include "TransferFaults.h"

bool TransferFaults::Take(std::atomic<int>& armed, int number)
{
    int expected = number;
    return number > 0 && armed.compare_exchange_strong(expected, 0);
}
