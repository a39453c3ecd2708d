#pragma once

#include "shared/devices/DriverServices.h"
#include "shared/families/wandra/WandraDevice.h"

#include <memory>

class Crypto;

// The device secure handshake of the handheld designer, run for "secure": a web-service client of
// its own for each run, the session's credentials, and the device's crypto, which keeps the link
// keys when the handshake succeeds.
WandraDevice::HandshakeRunner MakeWandraHandshakeRunner(const DriverServices& services, std::shared_ptr<Crypto> crypto);
