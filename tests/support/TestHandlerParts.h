#pragma once

#include "shared/messages/MessageHandler.h"
#include "shared/security/ServiceEndpoint.h"

#include <memory>

class Credentials;
class DriverFactory;

// A message handler built for a test the way the program builds the bridge's: a service client at
// the endpoint (by default none that can be reached), the given credentials record (a fresh one by
// default), the machines found by every family's detector and driven by the factory's drivers (by
// default a factory without any), the platform's driver answers.
MessageHandler::Parts TestHandlerParts(bool startedFromSync, ServiceEndpoint endpoint = {},
                                       std::shared_ptr<Credentials> credentials = nullptr,
                                       std::shared_ptr<DriverFactory> factory = nullptr);
std::shared_ptr<MessageHandler> MakeTestHandler(bool startedFromSync, ServiceEndpoint endpoint = {},
                                                std::shared_ptr<Credentials> credentials = nullptr,
                                                std::shared_ptr<DriverFactory> factory = nullptr);
