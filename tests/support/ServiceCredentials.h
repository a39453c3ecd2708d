#pragma once

#include <memory>

class Credentials;

// The credentials a service hello and a client authentication would have left (user 7, bridge 12),
// encrypted for the service's key of the loaded security settings, so that the simulated web
// service accepts them in a machine's key agreement.
std::shared_ptr<Credentials> MakeServiceCredentials();
