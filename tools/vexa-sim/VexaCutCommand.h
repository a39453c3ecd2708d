#pragma once

#include "CutCommand.h"

// The cutter's coordinates are unsigned 32-bit numbers; its type is the cut type whose key gave
// plausible coordinates, 7 for the spare key.
using VexaCutCommand = CutCommand;
