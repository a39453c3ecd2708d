#include "shared/families/MachineFamilies.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A unit a detector reports must reach exactly one family, or its machine would register nothing
// (none) or depend on the list's order (several).
TEST(MachineFamiliesTest, EveryReportedTypeBelongsToExactlyOneFamily)
{
    std::set<int> reported{Device::Vexa};  // the serial cutter's detector reports its own type
    for (const MachineFamily* family : MachineFamilies::All())
        for (const DetectorWatch& watch : family->Detection().watches)
            reported.insert(watch.type);
    for (const int type : reported) {
        int claims = 0;
        for (const MachineFamily* family : MachineFamilies::All())
            claims += family->Reports(static_cast<Device::DeviceType>(type)) ? 1 : 0;
        EXPECT_EQ(claims, 1) << "type " << type;
        const MachineFamily* family = MachineFamilies::ForReportedType(static_cast<Device::DeviceType>(type));
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(MachineFamilies::ForDriverType(family->DriverType()), family) << family->Name();
    }
}

TEST(MachineFamiliesTest, DriverTypesAndNamesAreUnique)
{
    std::set<int> types;
    std::set<std::string> names;
    for (const MachineFamily* family : MachineFamilies::All()) {
        EXPECT_TRUE(types.insert(family->DriverType()).second) << family->Name();
        EXPECT_TRUE(names.insert(family->Name()).second) << family->Name();
    }
}

}  // namespace
