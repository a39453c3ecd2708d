/*
 * Agrees on a machine's link key through the web service in four steps. The service makes a key
 * packet for the machine type, and the packet is padded and delivered through the channel. The
 * machine's fixed-length reply is exchanged with the service for session data, which the bridge
 * opens with its private key. InstallSessionKey then finds the 32-byte key at the offset named by
 * the data's first byte and installs it in the channel. The channel's open state is checked
 * between steps, so a link closed midway ends the agreement with false.
 */
#include "shared/security/MachineKeyExchange.h"

#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/MachineKeyChannel.h"
#include "shared/security/Server.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kSessionKeyLength = 32;

}  // namespace

MachineKeyExchange::MachineKeyExchange(std::shared_ptr<const Credentials> credentials, std::shared_ptr<Server> server,
                                       std::shared_ptr<Crypto> crypto)
    : m_credentials(std::move(credentials)), m_server(std::move(server)), m_crypto(std::move(crypto))
{
}

bool MachineKeyExchange::Agree(MachineKeyChannel& channel, const MachineKind& kind)
{
    // The two lengths size the vectors below, so negative values are turned away first.
    if (!m_server || !m_crypto || !channel.IsOpen() || kind.keyPacketLength < 0 || kind.replyLength < 0)
        return false;
    const CredentialsSnapshot credentials = m_credentials ? m_credentials->Snapshot() : CredentialsSnapshot{};
    const auto userKey = static_cast<int>(credentials.hmacUK.size());
    const auto hmac = static_cast<int>(credentials.hmac.size());
    const auto bridgeID = static_cast<unsigned int>(credentials.bridgeID);

    unsigned char keyPacket[Server::kOutputCapacity] = {};
    int keyPacketLength = 0;
    // The service is told kind.type, so it builds the packet for that machine family.
    if (!m_server->RequestSolvaneKey(credentials.userID, bridgeID, credentials.hmacUK.data(), userKey,
                                     credentials.hmac.data(), hmac, kind.type, keyPacket, &keyPacketLength) ||
        !channel.IsOpen())
        return false;
    std::vector<unsigned char> fullPacket(static_cast<size_t>(kind.keyPacketLength), 0);
    // The clamp cuts a longer service packet to kind.keyPacketLength and copies nothing for a
    // negative length; a 100-byte packet for a 128-byte kind leaves 28 trailing zeros.
    std::memcpy(fullPacket.data(), keyPacket, static_cast<size_t>(std::clamp(keyPacketLength, 0, kind.keyPacketLength)));
    std::vector<unsigned char> reply(static_cast<size_t>(kind.replyLength), 0);
    if (!channel.DeliverKeyPacket(fullPacket.data(), kind.keyPacketLength, reply.data(), kind.replyLength))
        return false;
    // The machine may have closed the link while answering; the service is not asked after that.
    if (!channel.IsOpen())
        return false;

    unsigned char session[Server::kOutputCapacity] = {};
    int sessionLength = 0;
    if (!m_server->RequestSessionKey(credentials.userID, bridgeID, credentials.hmacUK.data(), userKey,
                                     credentials.hmac.data(), hmac, reply.data(), kind.replyLength, session,
                                     &sessionLength))
        return false;
    int plainLength = sessionLength;
    ByteBuffer plain = m_crypto->DecryptDataWithPrivateKey(session, plainLength);
    // The link's state is checked before anything is installed; a failed decryption installs
    // nothing.
    const bool installed = channel.IsOpen() && plain && InstallSessionKey(channel, plain.get(), plainLength);
    if (plain)
        std::fill(plain.get(), plain.get() + plainLength, 0);
    return installed;
}

bool MachineKeyExchange::InstallSessionKey(MachineKeyChannel& channel, const unsigned char* sessionData, int length)
{
    if (sessionData == nullptr || length < 1)
        return false;
    // The offset ranges from 0 to 255. With offset 16, 48 bytes of data hold the key in bytes 16
    // to 47, while 47 bytes fail.
    const int offset = sessionData[0];
    if (offset + kSessionKeyLength > length)
        return false;
    channel.InstallLinkKey(sessionData + offset);
    return true;
}
