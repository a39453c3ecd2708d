/*
 * Converts milliseconds to clamped tenths: 350 ms gives 3, 99 ms gives 0.
 */
#include "shared/transport/SerialReadTimeout.h"

#include <algorithm>

SerialReadTimeout::SerialReadTimeout(int milliseconds)
    : m_tenths(milliseconds < kShortestWaitMs ? 0 : std::min(milliseconds / 100, kMostTenths))
{
}
