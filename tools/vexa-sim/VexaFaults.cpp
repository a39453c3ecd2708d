#include "VexaFaults.h"

bool VexaFaults::TakeZeroBlock()
{
    int left = m_zeroBlocks.load();
    while (left > 0) {
        if (m_zeroBlocks.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}
