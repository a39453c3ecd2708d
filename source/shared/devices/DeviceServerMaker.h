#pragma once

#include <functional>
#include <memory>

class MacServer;

// Makes the web-service client that every machine driver owns for its security handshakes. The
// client is a platform class, which this layer does not build: the program entry installs a maker
// once at start (tests install theirs), and the device base asks it for each new driver.
using DeviceServerMaker = std::function<std::shared_ptr<MacServer>()>;

// Replaces the maker; an empty one leaves drivers made from then on without a client.
void InstallDeviceServerMaker(DeviceServerMaker maker);
// A new client from the installed maker, or null when none is installed.
std::shared_ptr<MacServer> MakeDeviceServer();
