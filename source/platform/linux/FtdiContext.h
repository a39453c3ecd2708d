#pragma once

#include <memory>

struct ftdi_context;

struct FtdiContextDeleter {
    void operator()(ftdi_context* context) const;
};
using FtdiContextPtr = std::unique_ptr<ftdi_context, FtdiContextDeleter>;

// A libftdi context for listing and opening converters. When it opens a converter that the
// kernel's serial driver holds, libftdi detaches the driver for as long as the converter is open and
// attaches it again when the converter is closed, so that the machine's tty comes back. (Where the
// kernel refuses the detach, the open fails and the transport asks the privileged helper instead.)
// Null when libftdi cannot start.
FtdiContextPtr NewFtdiContext();
