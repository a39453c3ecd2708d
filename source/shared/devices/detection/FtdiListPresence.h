#pragma once

#include "devices/detection/VexaPresence.h"

// Answers the serial cutter detector's presence question from the FTDI converter list of the
// installed FTDI library.
class FtdiListPresence : public VexaPresence {
public:
    bool IsVexaAttached() override;
};
