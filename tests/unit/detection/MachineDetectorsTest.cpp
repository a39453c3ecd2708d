#include "mac/detection/MachineDetectors.h"
#include "shared/devices/MachineFamily.h"
#include "shared/devices/detection/DeviceDetector.h"
#include "shared/devices/detection/VexaPresence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class NoVexa : public VexaPresence {
public:
    bool IsVexaAttached() override { return false; }
};

// The manager starts the detectors in this order and finds a family's detector by its family.
TEST(MachineDetectorsTest, OneDetectorPerWatchedFamilyInListOrder)
{
    std::vector<std::string> families;
    for (const auto& detector : MakeMachineDetectors(std::make_shared<NoVexa>())) {
        ASSERT_NE(detector->Family(), nullptr);
        families.push_back(detector->Family()->Name());
    }
    EXPECT_EQ(families, std::vector<std::string>({"vexa", "wandra", "mirava", "brask"}));
}

}  // namespace
