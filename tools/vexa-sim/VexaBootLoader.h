#pragma once

#include "VexaRecord.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The cutter's boot loader: it takes firmware records (a 16-bit big-endian payload length and the
// payload) and answers each with one byte, 0x11 for an accepted record. A first one-byte record
// holding 0x09 is the bridge's probe, answered with two bytes.
class VexaBootLoader {
public:
    static constexpr uint8_t kAccept = 0x11;
    static constexpr uint8_t kProbe = 0x09;

    // The first byte of the probe answer (the second is 0); nullopt leaves the probe unanswered.
    // 0x22 and 0x33 are answers the bridge takes as "no boot loader".
    void SetProbeAnswer(std::optional<uint8_t> answer);
    // The record at this index (0 = first firmware record) is refused `times` times with the
    // given byte before it is accepted.
    void RefuseRecord(size_t index, int times, uint8_t refusal = 0xEE);
    // The record at this index gets no answer at all.
    void SilentAtRecord(size_t index);

    // Handles one record frame (length bytes included); the answer to send, empty for none.
    std::vector<uint8_t> HandleRecord(const std::vector<uint8_t>& frame, VexaRecord& record);
    // True once a firmware record was accepted since the last Restart.
    bool ReceivedFirmware() const;
    // The loader starts afresh (a new session after the machine restarted into it).
    void Restart();

private:
    mutable std::mutex m_mutex;
    std::optional<uint8_t> m_probeAnswer = 0x01;
    std::map<size_t, std::pair<int, uint8_t>> m_refusals;
    std::optional<size_t> m_silentAt;
    size_t m_nextRecord = 0;
    bool m_sawFrame = false;
};
