/*
 * Gives families without detection one empty, shared detector table.
 */
#include "shared/devices/MachineFamily.h"

const DetectorTable& MachineFamily::Detection() const
{
    static const DetectorTable none;
    return none;
}
