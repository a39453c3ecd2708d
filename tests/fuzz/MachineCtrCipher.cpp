/*
 * Pairs a bridge Crypto, keyed with fixed send and receive keys and IVs, with a ReferenceCtrStream
 * built from the bridge's receive key and IV. Bytes the stream encrypts are therefore the ones the
 * bridge decrypts.
 */
#include "MachineCtrCipher.h"

#include "shared/security/Crypto.h"

namespace {

reference::Bytes Pattern(size_t length, unsigned char seed)
{
    reference::Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed + 7 * i);
    return bytes;
}

const reference::Bytes kBridgeSendKey = Pattern(32, 0x11);
const reference::Bytes kBridgeSendIV = Pattern(16, 0x21);
const reference::Bytes kBridgeReceiveKey = Pattern(32, 0x31);
const reference::Bytes kBridgeReceiveIV = Pattern(16, 0x41);

}  // namespace

MachineCtrCipher::MachineCtrCipher()
    : m_bridge(std::make_shared<Crypto>()), m_machineSending(kBridgeReceiveKey, kBridgeReceiveIV)
{
    m_bridge->CreateCTRKey(kBridgeSendKey.data(), kBridgeSendIV.data(), kBridgeReceiveKey.data(),
                           kBridgeReceiveIV.data());
}
