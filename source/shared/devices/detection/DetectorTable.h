#pragma once

#include "shared/devices/Device.h"

#include <vector>

// How a machine family is watched on the bus: plain data that a family states and the platform's
// detectors read.
enum class DetectorKind {
    // The family has no detector of its own (its machines are reported by another family's).
    None,
    // USB and HID personalities under the maker's vendor id, one watch per table row.
    Personalities,
    // An FTDI converter arriving, confirmed by asking the FTDI transport whether a cutter is there.
    FtdiConverterWithPresenceCheck,
};

// Arrival-guard group of a watch that shares no guard.
constexpr int kNoArrivalGuard = 0;

// One watch of a personalities detector.
struct DetectorWatch {
    bool hid;                    // HID watch, else USB watch
    int productId;               // under the maker's vendor id
    const char* identifier;      // reported text
    Device::DeviceType type;     // reported type
    // Watches of one detector with the same group (not kNoArrivalGuard) share an arrival guard:
    // while one of them reports an arrival (the manager opens and initialises the machine inside
    // that report), an arrival seen by another is dropped.
    int arrivalGuardGroup;
    bool openCheck;              // USB: report only units that open or are held exclusively
    bool departureOncePerBatch;  // USB: one departure report per notification, else one per unit
};

struct DetectorTable {
    DetectorKind kind = DetectorKind::None;
    std::vector<DetectorWatch> watches;  // in watch order (Personalities only)
};
