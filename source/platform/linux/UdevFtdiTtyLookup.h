#pragma once

#include "platform/FtdiTtyLookup.h"

// The tty lookup over libudev: enumerates subsystem "tty" and follows each device to its parent
// usb_device, whose idProduct attribute is compared. Every call uses a udev context of its own, so
// the lookup may be called from any thread.
class UdevFtdiTtyLookup : public FtdiTtyLookup {
public:
    std::optional<std::string> FindTty(uint16_t productId) override;
};
