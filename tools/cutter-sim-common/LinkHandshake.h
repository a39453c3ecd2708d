#pragma once

#include "CtrStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The device's side of the secure handshake, which the handheld designer and the print-and-cut
// machine share, from its first zero block on (the designer after it accepted "secure"):
//   blocks of 16 zero bytes are answered with 16 zero bytes (the bridge synchronising);
//   the first other 16 bytes are the bridge's IV, answered with the device's IV (16 non-zero bytes);
//   the bridge's public-key packet (64 bytes: a half and its SHA-256) is answered with the device's;
//   the AES-key packet the service made for the device (96 bytes: device key and IV, bridge key and
//   IV, each derived from both IVs) is checked and answered with the device's own 96 bytes.
// The link is then encrypted: the device reads with its key and IV and writes with the bridge's.
// A zero block where a packet is due starts the synchronisation again (the bridge retries).
class LinkHandshake {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr size_t kBlock = 16;
    static constexpr size_t kPublicKeyPacket = 64;
    static constexpr size_t kAesKeyPacket = 96;

    struct Keys {
        CtrStream::Key readKey;
        CtrStream::Iv readIv;
        CtrStream::Key writeKey;
        CtrStream::Iv writeIv;
    };

    LinkHandshake();

    // Takes bytes from the line (at most up to the end of the handshake) and appends the device's
    // answers to `answer`; returns how many bytes it took.
    size_t Feed(const uint8_t* data, size_t length, Bytes& answer);
    // The keys once the handshake has finished.
    const std::optional<Keys>& Finished() const { return m_keys; }
    // Packets refused (a public-key packet that does not check, keys derived from other IVs).
    int Refusals() const { return m_refusals; }

    // The service's derivation of the link keys from the two IVs, which the device shares with it.
    static Bytes Derive(const char* label, const Bytes& bridgeIv, const Bytes& deviceIv, size_t length);
    static Bytes Sha256(const Bytes& data);

private:
    enum class Stage { Sync, PublicKey, AesKey, Done };

    bool CheckAesKeyPacket(const Bytes& packet);

    Stage m_stage = Stage::Sync;
    Bytes m_pending;
    Bytes m_bridgeIv;
    Bytes m_deviceIv;
    std::optional<Keys> m_keys;
    int m_refusals = 0;
};
