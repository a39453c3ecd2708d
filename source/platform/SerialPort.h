#pragma once

#include <memory>

#include "platform/SerialLine.h"

// Finds the serial device file of the attached USB unit with these ids (through the installed
// SerialPortLookup) and opens it. Of several units, the first in the system's order that opens is
// taken. Returns null when none matched or none opened.
std::shared_ptr<SerialLine> OpenSerialPort(int vendorId, int productId);
// Closes the line and drops the caller's reference.
void CloseSerialPort(std::shared_ptr<SerialLine>& port);
