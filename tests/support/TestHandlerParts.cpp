/*
 * Assembles MessageHandler::Parts from the caller's endpoint, credentials and driver factory, and
 * puts fresh defaults in place of null pointers. MakeTestHandler only builds a handler from those
 * parts, so both functions give the same setup.
 */
#include "TestHandlerParts.h"

#include "mac/detection/MachineDetectors.h"
#include "mac/messages/MacVexaDriver.h"
#include "mac/security/MacServer.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "shared/messages/Credentials.h"
#include "shared/transport/FtdUSB.h"

MessageHandler::Parts TestHandlerParts(bool startedFromSync, ServiceEndpoint endpoint,
                                       std::shared_ptr<Credentials> credentials, std::shared_ptr<DriverFactory> factory)
{
    MessageHandler::Parts parts;
    parts.startedFromSync = startedFromSync;
    parts.linkPort = 0;
    parts.server = std::make_shared<MacServer>(std::move(endpoint));
    // A null pointer is replaced by a default-built record, so the handler never gets null
    // credentials from here.
    parts.credentials = credentials ? std::move(credentials) : std::make_shared<Credentials>();
    // The detectors MakeMachineDetectors returns share the one FtdUSB made here; a null factory is
    // replaced by a default-built DriverFactory.
    parts.devices = std::make_shared<DeviceManager>(factory ? std::move(factory) : std::make_shared<DriverFactory>(),
                                                    MakeMachineDetectors(std::make_shared<FtdUSB>()));
    parts.serialDriver = std::make_shared<MacVexaDriver>();
    return parts;
}

std::shared_ptr<MessageHandler> MakeTestHandler(bool startedFromSync, ServiceEndpoint endpoint,
                                                std::shared_ptr<Credentials> credentials, std::shared_ptr<DriverFactory> factory)
{
    return std::make_shared<MessageHandler>(
        TestHandlerParts(startedFromSync, std::move(endpoint), std::move(credentials), std::move(factory)));
}
