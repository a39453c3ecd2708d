/*
 * MakeReply accepts only a packet of the key length whose first byte is the machine type, and
 * fills the reply with a count byte and random bytes. SessionKeyFor hashes the whole reply, count
 * byte included, with SHA-256.
 */
#include "KeyExchange.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

std::optional<std::vector<uint8_t>> KeyExchange::MakeReply(const std::vector<uint8_t>& keyPacket, uint8_t machineType)
{
    if (keyPacket.size() != kKeyPacketLength || keyPacket[0] != machineType)
        return std::nullopt;
    std::vector<uint8_t> reply(kReplyLength);
    reply[0] = static_cast<uint8_t>(kReplyLength - 1);
    // A failure of the random generator yields no reply.
    if (RAND_bytes(reply.data() + 1, static_cast<int>(kReplyLength - 1)) != 1)
        return std::nullopt;
    return reply;
}

AesEcb::Key KeyExchange::SessionKeyFor(const std::vector<uint8_t>& reply)
{
    AesEcb::Key key{};
    unsigned int length = 0;
    EVP_Digest(reply.data(), reply.size(), key.data(), &length, EVP_sha256(), nullptr);
    return key;
}
