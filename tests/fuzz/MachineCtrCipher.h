#pragma once

#include "ReferenceCtrStream.h"

#include <memory>
#include <vector>

class Crypto;

// Fixed link keys for a secure packet-protocol link: the bridge's cipher, keyed as a completed
// handshake leaves it, and the machine's sending stream, made apart from the bridge, that
// encrypts the answers the bridge decrypts.
class MachineCtrCipher {
public:
    MachineCtrCipher();

    std::shared_ptr<Crypto> BridgeCipher() const { return m_bridge; }
    std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& plain) { return m_machineSending.Apply(plain); }

private:
    std::shared_ptr<Crypto> m_bridge;
    ReferenceCtrStream m_machineSending;
};
