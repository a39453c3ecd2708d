#pragma once

#include "AesEcb.h"
#include "BraskFaults.h"
#include "BraskRecord.h"
#include "FrameReader.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The cutter's application firmware: answers the version query, plays the machine's side of the
// three-step secure handshake, opens and seals the AES envelope once the link is secure, records
// cut packets, answers the status query and the job commands, and restarts into its boot loader
// on the restart packet. Frames come whole from the line.
class BraskMachine {
public:
    using Bytes = std::vector<uint8_t>;

    struct Version {
        uint8_t model = 30;
        uint8_t major = 2;
        uint8_t minor = 10;
    };
    // The answer to one frame: bytes to send (none when empty), and whether the machine restarts
    // into its boot loader instead of going on.
    struct Answer {
        Bytes bytes;
        bool restartIntoBootLoader = false;
    };

    static constexpr uint8_t kVersionQuery = 0x12;
    static constexpr uint8_t kHandshakeStart = 0xCF;
    static constexpr uint8_t kHandshakeReady = 0xC3;
    static constexpr uint8_t kCut = 0x40;
    static constexpr uint8_t kStatusQuery = 0x60;
    static constexpr uint8_t kRestart = 0x63;
    // The machine type the web service names in this cutter's key packets.
    static constexpr uint8_t kKeyExchangeType = 2;
    // Status bit 1 set: the machine is ready for the next job command.
    static constexpr uint32_t kReadyStatus = 0x02;
    static constexpr uint32_t kBusyStatus = 0x01;

    BraskMachine(std::shared_ptr<BraskRecord> record, std::shared_ptr<BraskFaults> faults, Version version);

    // The framing of the next frame the machine expects: after the handshake's second step, the
    // 65 bytes of a key packet whatever they hold.
    FrameReader::Framing NextFraming() const;
    Answer HandleFrame(const Bytes& frame);

    void SetVersion(Version version);
    Version GetVersion() const;
    // The answer to packets with this command byte, in place of the default 5-byte status answer.
    void SetRawReply(uint8_t command, Bytes reply);

    // Puts the link into secure mode with a known key, as a finished handshake would.
    void InstallSessionKey(const AesEcb::Key& key);
    std::optional<AesEcb::Key> SessionKey() const;
    // Power loss or a restart: the secure link and a half-done handshake are forgotten.
    void PowerCycle();

private:
    enum class HandshakeStage { None, Started, KeyExpected };

    Answer Dispatch(const Bytes& packet, bool secure);
    Answer HandleKeyPacket(const Bytes& frame);
    Bytes HandleCut(const Bytes& packet, bool secure);
    // The answer to a command packet that is neither a cut nor part of the session's set-up.
    Bytes CommandReply(uint8_t command) const;
    // The length of the plain answer to a command packet (cuts and status queries included).
    size_t ReplyLength(uint8_t command) const;

    const std::shared_ptr<BraskRecord> m_record;
    const std::shared_ptr<BraskFaults> m_faults;

    mutable std::mutex m_mutex;
    Version m_version;
    std::map<uint8_t, Bytes> m_rawReplies;
    std::optional<AesEcb::Key> m_sessionKey;
    HandshakeStage m_handshake = HandshakeStage::None;
};
