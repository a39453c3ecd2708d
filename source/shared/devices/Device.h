#pragma once

#include "common/Sharable.h"

// The abstract machine driver. Every family's driver derives from it.
class Device : public Sharable<Device> {
public:
    enum DeviceType {
        Wandra = 0,     // handheld designer
        Vexa = 1,       // serial cutter
        Mirava = 2,     // print-and-cut machine
        MiravaHid = 3,  // its HID variant
        Brask = 4,      // second-generation cutter
        BraskHid = 5,   // only as a detector report
    };

    virtual ~Device() = default;
};
