#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Finds the serial device file the kernel's USB-serial driver made for an FTDI converter: a tty
// whose USB device has the given product id (only the product id is compared). Its existence tells
// that the kernel driver holds the converter.
class FtdiTtyLookup {
public:
    virtual ~FtdiTtyLookup() = default;

    // The device file (for instance /dev/ttyUSB0) of the first such tty; nullopt when there is none.
    virtual std::optional<std::string> FindTty(uint16_t productId) = 0;
};
