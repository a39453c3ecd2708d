#pragma once

#include "shared/messages/MessageHandler.h"
#include "shared/security/ServiceEndpoint.h"

#include <memory>

class Credentials;

// A message handler built for a test the way the program builds the bridge's: a service client at
// the endpoint (by default none that can be reached), the given credentials record (a fresh one by
// default), the machines with the bridge's detectors and drivers, the platform's driver answers.
MessageHandler::Parts TestHandlerParts(bool startedFromSync, ServiceEndpoint endpoint = {},
                                       std::shared_ptr<Credentials> credentials = nullptr);
std::shared_ptr<MessageHandler> MakeTestHandler(bool startedFromSync, ServiceEndpoint endpoint = {},
                                                std::shared_ptr<Credentials> credentials = nullptr);
