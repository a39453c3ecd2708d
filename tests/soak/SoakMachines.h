#pragma once

#include "SoakMachine.h"

#include <memory>
#include <vector>

// Every simulated machine family at once: the serial cutter, the second-generation cutter, the
// print-and-cut machine's serial unit, its network machine and its HID unit, and the handheld
// designer on its CDC and HID links.
std::vector<std::unique_ptr<SoakMachine>> AllSoakMachines(SoakBench& bench);
