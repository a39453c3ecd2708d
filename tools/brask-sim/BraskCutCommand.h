#pragma once

#include "CutCommand.h"

// The cutter reads a cut packet's type and coordinates as signed 32-bit numbers and records
// whatever type the packet names.
using BraskCutCommand = CutCommand;
