#pragma once

#include <memory>

class Credentials;
class Crypto;
class MachineKeyChannel;
class Server;

// Agrees on a machine's link key with the web service: asks the service for the machine's key
// packet with the client session's credentials, has the machine answer it, asks the service for the
// session key that answer opens, and hands the key to the machine's link. Every machine family whose
// link is keyed this way uses it with a channel of its own.
class MachineKeyExchange {
public:
    // What the service and the machine exchange for one family.
    struct MachineKind {
        int type;             // the machine type the service is told
        int keyPacketLength;  // a shorter key packet goes out zero-filled to this length
        int replyLength;      // the machine's answer to the key packet
    };

    // credentials may be null (no client session: the service is asked with empty credentials);
    // server may be null (the bridge has no service to ask: no key can be agreed). The crypto
    // toolkit opens the service's session data with the bridge's private key.
    MachineKeyExchange(std::shared_ptr<const Credentials> credentials, std::shared_ptr<Server> server,
                       std::shared_ptr<Crypto> crypto);

    bool CanAskTheService() const { return m_server != nullptr; }
    // Runs the agreement through the channel; true when a new link key was installed.
    bool Agree(MachineKeyChannel& channel, const MachineKind& kind);
    // Installs the 32 bytes at the offset named by byte 0 of the service's (opened) session data;
    // false when the key does not lie within the data.
    static bool InstallSessionKey(MachineKeyChannel& channel, const unsigned char* sessionData, int length);

private:
    const std::shared_ptr<const Credentials> m_credentials;
    const std::shared_ptr<Server> m_server;
    const std::shared_ptr<Crypto> m_crypto;
};
