/*
 * Builds the platform's detector for each machine family by the kind named in its detection table.
 */
#include "mac/detection/MachineDetectors.h"

#include "mac/detection/MacFamilyDeviceDetector.h"
#include "mac/detection/MacVexaDeviceDetector.h"
#include "shared/families/MachineFamilies.h"

std::vector<std::shared_ptr<DeviceDetector>> MakeMachineDetectors(std::shared_ptr<VexaPresence> vexaPresence)
{
    std::vector<std::shared_ptr<DeviceDetector>> detectors;
    for (const MachineFamily* family : MachineFamilies::All()) {
        switch (family->Detection().kind) {
        // Families with no detector add nothing, so the result can be shorter than
        // MachineFamilies::All().
        case DetectorKind::None:
            break;
        case DetectorKind::Personalities:
            detectors.push_back(std::make_shared<MacFamilyDeviceDetector>(*family));
            break;
        case DetectorKind::FtdiConverterWithPresenceCheck:
            // Every such detector gets the same vexaPresence object.
            detectors.push_back(std::make_shared<MacVexaDeviceDetector>(vexaPresence, *family));
            break;
        }
    }
    return detectors;
}
