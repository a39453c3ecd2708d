#pragma once

#include <memory>
#include <string>

#include "platform/SerialLine.h"

// Opens a serial device file as a SerialLine (raw line discipline). Null when it does not open.
class SerialLineOpener {
public:
    virtual ~SerialLineOpener() = default;
    virtual std::shared_ptr<SerialLine> OpenSerialLine(const std::string& path) = 0;
};
