#pragma once

#include "shared/devices/CutterCommandRule.h"

// How the second-generation cutter answers one machine packet: the base cutter's table with the
// status query (0x60) and the job commands pause, resume and stop (0x66, 0x67, 0x68) in front of
// it. A packet the table does not name is answered by a reply that leads with its own count byte,
// and is read that way: the machine's serial line refuses a fixed-length read whose count byte
// does not match, so the base table's 256-byte default would fail every such command.
class BraskCommandRule {
public:
    static CutterCommandRule For(unsigned char command, bool secure);
};
