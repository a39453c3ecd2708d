#pragma once

#include "AesEcb.h"

#include <optional>
#include <vector>

// The machine's part in agreeing on the secure link's key. The bridge carries a 65-byte key packet
// from the web service to the machine and the machine's 49-byte reply back to the service; the
// service then hands the bridge, encrypted for its RSA key, an offset byte and the session key at
// that offset. The simulated service (tools/service-sim) makes the key packet from the machine
// type (each cutter model has its own) and 64 random bytes, and takes SHA-256 of the machine's 49
// reply bytes as the session key; the simulated machine derives it the same way.
class KeyExchange {
public:
    static constexpr size_t kKeyPacketLength = 65;
    static constexpr size_t kReplyLength = 49;

    // The 49-byte reply to a key packet (a count byte 48 and 48 fresh random bytes); nullopt for a
    // key packet not meant for this machine type.
    static std::optional<std::vector<uint8_t>> MakeReply(const std::vector<uint8_t>& keyPacket, uint8_t machineType);
    // The session key both ends hold once the service has seen this reply.
    static AesEcb::Key SessionKeyFor(const std::vector<uint8_t>& reply);
};
