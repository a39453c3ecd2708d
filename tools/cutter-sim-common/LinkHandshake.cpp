/*
 * Runs the device's half of the link handshake on line input, however it is split into chunks.
 * Feed gathers bytes in m_pending until the current stage's packet is complete, appends the answer
 * and moves through Sync, PublicKey, AesKey and Done. The device IV made in the constructor and
 * the bridge IV taken at Sync are the inputs of Derive, and CheckAesKeyPacket tests the key packet
 * against Derive before it fills m_keys. A refused packet, or a zero block where a packet is due,
 * returns the handshake to Sync.
 */
#include "LinkHandshake.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

bool ZeroBlock(const uint8_t* data)
{
    return std::all_of(data, data + LinkHandshake::kBlock, [](uint8_t b) { return b == 0; });
}

LinkHandshake::Bytes Label(const char* text) { return LinkHandshake::Bytes(text, text + std::strlen(text)); }

LinkHandshake::Bytes Concat(const LinkHandshake::Bytes& a, const LinkHandshake::Bytes& b)
{
    LinkHandshake::Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

}  // namespace

// Zero bytes are raised to 1, so the device IV never contains a zero and can never be taken for a
// synchronisation block.
LinkHandshake::LinkHandshake() : m_deviceIv(kBlock)
{
    if (RAND_bytes(m_deviceIv.data(), static_cast<int>(m_deviceIv.size())) != 1)
        throw std::runtime_error("no random bytes");
    for (auto& byte : m_deviceIv)
        byte |= byte == 0 ? 1 : 0;
}

LinkHandshake::Bytes LinkHandshake::Sha256(const Bytes& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

LinkHandshake::Bytes LinkHandshake::Derive(const char* label, const Bytes& bridgeIv, const Bytes& deviceIv,
                                               size_t length)
{
    // SHA-256 of the label, the bridge IV and the device IV, concatenated in that order and
    // truncated to `length`; callers here ask for 32 bytes for keys and 16 for IVs.
    Bytes digest = Sha256(Concat(Concat(Label(label), bridgeIv), deviceIv));
    digest.resize(length);
    return digest;
}

size_t LinkHandshake::Feed(const uint8_t* data, size_t length, Bytes& answer)
{
    size_t taken = 0;
    while (m_stage != Stage::Done && taken < length) {
        // Only the bytes still due for this stage are taken, so the bytes of a following packet
        // stay in `data` for the next turn of the loop.
        const size_t due = m_stage == Stage::Sync ? kBlock : m_stage == Stage::PublicKey ? kPublicKeyPacket : kAesKeyPacket;
        const size_t take = std::min(due - m_pending.size(), length - taken);
        m_pending.insert(m_pending.end(), data + taken, data + taken + take);
        taken += take;
        // Checked on every chunk once 16 bytes are pending, so a zero first block restarts the
        // handshake even when the whole packet arrived at once.
        if (m_stage != Stage::Sync && m_pending.size() >= kBlock && ZeroBlock(m_pending.data())) {
            // The bridge started again: what is pending beyond the zero block belongs to the new start.
            Bytes rest(m_pending.begin() + kBlock, m_pending.end());
            m_pending.clear();
            m_stage = Stage::Sync;
            answer.insert(answer.end(), kBlock, 0);
            // Handing back the bytes past the zero block makes the loop read them again from
            // `data` in Sync stage, so a new IV in the same chunk is still handled in this call.
            taken -= rest.size();
            continue;
        }
        if (m_pending.size() < due)
            continue;
        Bytes packet;
        packet.swap(m_pending);
        switch (m_stage) {
        case Stage::Sync:
            if (ZeroBlock(packet.data())) {
                answer.insert(answer.end(), kBlock, 0);
            } else {
                m_bridgeIv = packet;
                answer.insert(answer.end(), m_deviceIv.begin(), m_deviceIv.end());
                m_stage = Stage::PublicKey;
            }
            break;
        case Stage::PublicKey: {
            const Bytes half(packet.begin(), packet.begin() + 32);
            // Accepted when the second 32 bytes are the SHA-256 of the first 32; otherwise the
            // packet is counted as a refusal and gets no answer, and the next bytes are read as
            // sync blocks.
            if (Sha256(half) != Bytes(packet.begin() + 32, packet.end())) {
                ++m_refusals;
                m_stage = Stage::Sync;
                break;
            }
            const Bytes own = Sha256(Concat(Label("device public key"), m_deviceIv));
            const Bytes ownPacket = Concat(own, Sha256(own));
            answer.insert(answer.end(), ownPacket.begin(), ownPacket.end());
            m_stage = Stage::AesKey;
            break;
        }
        case Stage::AesKey:
            if (!CheckAesKeyPacket(packet)) {
                ++m_refusals;
                m_stage = Stage::Sync;
                break;
            }
            {
                Bytes own = Sha256(Concat(Label("device aes key packet"), m_deviceIv));
                own = Concat(Concat(own, Sha256(own)), Sha256(Concat(own, own)));
                own.resize(kAesKeyPacket);
                // The bridge refuses an answer that starts with a zero or ends with six of them.
                own.front() |= 1;
                for (size_t i = own.size() - 6; i < own.size(); ++i)
                    own[i] |= 1;
                answer.insert(answer.end(), own.begin(), own.end());
            }
            m_stage = Stage::Done;
            break;
        case Stage::Done:
            break;
        }
    }
    // This is less than `length` once Done is reached: the remaining bytes belong to the encrypted
    // link, and the caller must pass them on.
    return taken;
}

bool LinkHandshake::CheckAesKeyPacket(const Bytes& packet)
{
    const Bytes deviceKey(packet.begin(), packet.begin() + 32);
    const Bytes deviceIv(packet.begin() + 32, packet.begin() + 48);
    const Bytes bridgeKey(packet.begin() + 48, packet.begin() + 80);
    const Bytes bridgeIv(packet.begin() + 80, packet.begin() + 96);
    // The keys are stored only when all four parts match, so Finished stays empty after a refusal.
    if (deviceKey != Derive("machine key", m_bridgeIv, m_deviceIv, 32) ||
        deviceIv != Derive("machine iv", m_bridgeIv, m_deviceIv, 16) ||
        bridgeKey != Derive("bridge key", m_bridgeIv, m_deviceIv, 32) ||
        bridgeIv != Derive("bridge iv", m_bridgeIv, m_deviceIv, 16))
        return false;
    Keys keys;
    std::copy(deviceKey.begin(), deviceKey.end(), keys.readKey.begin());
    std::copy(deviceIv.begin(), deviceIv.end(), keys.readIv.begin());
    std::copy(bridgeKey.begin(), bridgeKey.end(), keys.writeKey.begin());
    std::copy(bridgeIv.begin(), bridgeIv.end(), keys.writeIv.begin());
    m_keys = keys;
    return true;
}
