/*
 * Keeps the simulated boot loader's state under one mutex: the test settings (probe answer,
 * planned refusals, one silent record) and the session position, where m_nextRecord counts
 * accepted records and m_sawFrame marks that a frame arrived since the last Restart. Restart
 * rewinds the position but keeps the test settings.
 */
#include "VexaBootLoader.h"

void VexaBootLoader::SetProbeAnswer(std::optional<uint8_t> answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probeAnswer = answer;
}

void VexaBootLoader::RefuseRecord(size_t index, int times, uint8_t refusal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals[index] = {times, refusal};
}

void VexaBootLoader::SilentAtRecord(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silentAt = index;
}

std::vector<uint8_t> VexaBootLoader::HandleRecord(const std::vector<uint8_t>& frame, VexaRecord& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame.size() < 2)
        return {};
    // Drops the two length bytes; a frame shorter than that gets no answer.
    const std::vector<uint8_t> payload(frame.begin() + 2, frame.end());
    const bool first = !m_sawFrame;
    m_sawFrame = true;
    // The probe is recognised only as the first frame since Restart; a later one-byte 0x09 record
    // is treated as firmware.
    if (first && payload.size() == 1 && payload[0] == kProbe) {
        if (!m_probeAnswer)
            return {};
        return {*m_probeAnswer, 0x00};
    }
    // m_nextRecord does not advance here, so every resend of the silent record stays unanswered
    // too.
    if (m_silentAt && *m_silentAt == m_nextRecord)
        return {};
    auto refusal = m_refusals.find(m_nextRecord);
    // Each refusal uses up one of `times` without advancing m_nextRecord, so the resend is checked
    // again: with times 2, the record is refused twice and then accepted.
    if (refusal != m_refusals.end() && refusal->second.first > 0) {
        --refusal->second.first;
        return {refusal->second.second};
    }
    record.AddFirmwareRecord(payload);
    ++m_nextRecord;
    return {kAccept};
}

bool VexaBootLoader::ReceivedFirmware() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextRecord > 0;
}

void VexaBootLoader::Restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextRecord = 0;
    m_sawFrame = false;
}
