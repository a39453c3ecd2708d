/*
 * Declares the SerialLineOpener that opens Linux serial device files.
 */
#pragma once

#include "platform/SerialLineOpener.h"

class LinuxSerialLineOpener : public SerialLineOpener {
public:
    std::shared_ptr<SerialLine> OpenSerialLine(const std::string& path) override;
};
