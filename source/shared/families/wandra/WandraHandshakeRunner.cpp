/*
 * Builds the runner that performs the handheld designer's secure handshake over a channel it is
 * given, and returns the handshake's result.
 */
#include "shared/families/wandra/WandraHandshakeRunner.h"

#include "shared/security/DeviceSecureHandshake.h"

WandraDevice::HandshakeRunner MakeWandraHandshakeRunner(const DriverServices& services, std::shared_ptr<Crypto> crypto)
{
    return [services, crypto](DeviceHandshakeChannel& channel, const std::atomic<bool>& active) {
        // MakeServer is called again on each run, while the captured services and crypto are
        // shared by every run.
        DeviceSecureHandshake handshake(channel, services.MakeServer(), services.credentials, crypto,
                                        DeviceSecureHandshake::Variant::HandheldDesigner);
        return handshake.Run(active);
    };
}
