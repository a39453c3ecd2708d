#pragma once

#include <memory>
#include <vector>

class DeviceDetector;
class VexaPresence;

// One detector for every machine family that has one, in the families' listed order, each of the
// kind its family's detector table names. The serial cutter's detector asks vexaPresence.
std::vector<std::shared_ptr<DeviceDetector>> MakeMachineDetectors(std::shared_ptr<VexaPresence> vexaPresence);
