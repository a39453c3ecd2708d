#pragma once

#include <functional>
#include <memory>

class Credentials;
class Server;

// What the bridge hands every machine driver it makes: the means to reach the web service for the
// driver's security handshakes and the credentials of the client session those handshakes present.
// The program's composition builds one set; tests build their own. A driver keeps what it uses.
struct DriverServices {
    // A new web-service client for one driver (clients are not shared between threads); empty, or
    // returning null, when the bridge has no service to ask (the driver then agrees on no key).
    std::function<std::shared_ptr<Server>()> makeServer;
    // The credentials record of the client session; null when there is none.
    std::shared_ptr<Credentials> credentials;
    // The updater started the daemon: machines offer no secure mode of their own accord.
    bool startedFromSync = false;

    std::shared_ptr<Server> MakeServer() const { return makeServer ? makeServer() : nullptr; }
};
