#pragma once

#include <string>

// Whether a name has the shape the kernel gives a USB interface: bus-port[.port...]:config.interface,
// every part a decimal number of at most three digits ("1-1:1.0", "3-2.4.1:1.0"), at most seven ports
// deep. Nothing else, so such a name can never step out of the USB tree. Only such names are ever written to a driver's bind and unbind files.
bool IsUsbInterfaceName(const std::string& name);

// The USB device an interface belongs to: "3-2.4.1" for "3-2.4.1:1.0". The name must have the shape
// above.
std::string UsbDeviceOfInterface(const std::string& interfaceName);
