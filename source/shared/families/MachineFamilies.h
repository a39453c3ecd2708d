#pragma once

#include "shared/devices/MachineFamily.h"

#include <vector>

class DriverFactory;

// The list of every machine family the bridge knows.
class MachineFamilies {
public:
    // In the order their detectors start.
    static const std::vector<const MachineFamily*>& All();
    // The family whose driver has this type, or null.
    static const MachineFamily* ForDriverType(Device::DeviceType type);
    // The family whose machines a detector reports with this type, or null.
    static const MachineFamily* ForReportedType(Device::DeviceType type);
};

// Registers the driver of every family that has one; called once at start.
void RegisterFamilyDrivers(DriverFactory& factory);
