#pragma once

#include <atomic>

// Arrival guards of the print-and-cut family: each is shared by the USB and the HID watch of one
// model, so that while one of them reports an arrival (the manager opens and initialises the
// machine inside that report) an arrival seen by the other is discarded.
extern std::atomic<bool> miravaDetection;
extern std::atomic<bool> quibbDetection;
extern std::atomic<bool> quibbT3Detection;
