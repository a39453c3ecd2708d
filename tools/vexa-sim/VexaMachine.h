#pragma once

#include "AesEcb.h"
#include "FrameReader.h"
#include "VexaCutDecoder.h"
#include "VexaFaults.h"
#include "VexaRecord.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The serial cutter's application firmware: answers the version query, plays the machine's side
// of the secure handshake, opens and seals the AES envelope once the link is secure, deciphers and
// records cut packets, and answers every other machine packet. Frames come whole from the line.
class VexaMachine {
public:
    struct Version {
        uint8_t model = 20;
        uint8_t major = 3;
        uint8_t minor = 0;
    };
    // The answer to one frame: bytes to send (none when empty), and whether the machine is to be
    // unplugged instead.
    struct Answer {
        std::vector<uint8_t> bytes;
        bool unplug = false;
    };

    VexaMachine(std::shared_ptr<VexaRecord> record, std::shared_ptr<VexaFaults> faults,
                const VexaCutKeys::Words& cutKeys, Version version);

    // The framing of the next frame the machine expects.
    FrameReader::Framing NextFraming() const;
    Answer HandleFrame(const std::vector<uint8_t>& frame);

    void SetVersion(Version version);
    Version GetVersion() const;
    // The version the machine reports once new firmware was loaded (unchanged when not set).
    void SetVersionAfterUpgrade(Version version);
    void FirmwareInstalled();
    // The answer to a raw packet with this command byte, in place of the default status answer.
    void SetRawReply(uint8_t command, std::vector<uint8_t> reply);

    // Puts the link into secure mode with a known key, as a finished handshake would.
    void InstallSessionKey(const AesEcb::Key& key);
    std::optional<AesEcb::Key> SessionKey() const;
    // A handshake whose key packet has not come is given up (the host reopened the port).
    void AbandonHandshake();
    // Power loss: the secure link and a half-done handshake are forgotten.
    void PowerCycle();

    static constexpr uint8_t kVersionQuery = 0x12;
    static constexpr uint8_t kHandshakeStart = 0xCF;
    static constexpr uint8_t kCut = 0x40;
    // The machine type the web service names in this cutter's key packets.
    static constexpr uint8_t kKeyExchangeType = 1;

private:
    Answer Dispatch(const std::vector<uint8_t>& packet, bool secure);
    Answer HandleCut(const std::vector<uint8_t>& packet, bool secure);
    Answer HandleKeyPacket(const std::vector<uint8_t>& frame);

    const std::shared_ptr<VexaRecord> m_record;
    const std::shared_ptr<VexaFaults> m_faults;
    const VexaCutDecoder m_decoder;

    mutable std::mutex m_mutex;
    Version m_version;
    std::optional<Version> m_versionAfterUpgrade;
    std::map<uint8_t, std::vector<uint8_t>> m_rawReplies;
    std::optional<AesEcb::Key> m_sessionKey;
    bool m_awaitingKeyPacket = false;
};
