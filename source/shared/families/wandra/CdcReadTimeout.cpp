/*
 * Milliseconds become whole tenths, truncated and capped at kMostTenths; anything below
 * kShortestWaitMs becomes 0.
 */
#include "shared/families/wandra/CdcReadTimeout.h"

#include <algorithm>

CdcReadTimeout::CdcReadTimeout(int milliseconds)
    : m_tenths(milliseconds < kShortestWaitMs ? 0 : std::min(milliseconds / 100, kMostTenths))
{
}
