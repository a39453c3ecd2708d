/*
 * Keeps one static object per machine family in a fixed list and looks families up in it by driver
 * type or by reported type. Each family object is built on the first call of its Listed
 * instantiation and lives until the program ends, so the pointers handed out stay valid.
 */
#include "shared/families/MachineFamilies.h"

#include "shared/families/brask/BraskFamily.h"
#include "shared/families/mirava/MiravaFamily.h"
#include "shared/families/miravahid/MiravaHidFamily.h"
#include "shared/families/vexa/VexaFamily.h"
#include "shared/families/wandra/WandraFamily.h"

namespace {

template <class Family>
const MachineFamily* Listed()
{
    static const Family family;
    return &family;
}

}  // namespace

const std::vector<const MachineFamily*>& MachineFamilies::All()
{
    // Built once on first use; both lookups below scan this order, so when two families match the
    // same type the earlier one wins.
    static const std::vector<const MachineFamily*> all{
        Listed<VexaFamily>(),
        Listed<WandraFamily>(),
        Listed<MiravaFamily>(),
        Listed<MiravaHidFamily>(),
        Listed<BraskFamily>(),
    };
    return all;
}

const MachineFamily* MachineFamilies::ForDriverType(Device::DeviceType type)
{
    for (const MachineFamily* family : All())
        if (family->DriverType() == type)
            return family;
    return nullptr;
}

const MachineFamily* MachineFamilies::ForReportedType(Device::DeviceType type)
{
    for (const MachineFamily* family : All())
        if (family->Reports(type))
            return family;
    return nullptr;
}

// Families that have no driver are expected to leave the factory untouched in RegisterDriver.
void RegisterFamilyDrivers(DriverFactory& factory)
{
    for (const MachineFamily* family : MachineFamilies::All())
        family->RegisterDriver(factory);
}
