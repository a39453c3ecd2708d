#pragma once

#include "VexaCutCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// What the simulated cutter received, in order, for tests and the demo to inspect.
class VexaRecord {
public:
    void AddPacket(const std::vector<uint8_t>& packet);
    void AddCut(const VexaCutCommand& cut);
    void AddFirmwareRecord(const std::vector<uint8_t>& payload);
    void CountUndecipherableCut();
    void CountBadEnvelope();
    void CountHandshake();
    // Bytes that arrived at another line rate than the one the machine listened at.
    void CountGarbledBytes(size_t count);

    // Every machine packet, as plain bytes (envelopes opened), cut packets included.
    std::vector<std::vector<uint8_t>> Packets() const;
    std::vector<VexaCutCommand> Cuts() const;
    // Payloads of the acknowledged boot-loader records (the probe excluded).
    std::vector<std::vector<uint8_t>> FirmwareRecords() const;
    int UndecipherableCuts() const;
    int BadEnvelopes() const;
    int Handshakes() const;
    size_t GarbledBytes() const;

    // Waits until the condition on the record holds or the time has passed; true when it holds.
    bool WaitUntil(const std::function<bool(const VexaRecord&)>& condition, std::chrono::milliseconds timeout) const;
    bool WaitForCuts(size_t count, std::chrono::milliseconds timeout) const;
    void Clear();

private:
    template <class Change>
    void Update(Change change);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_packets;
    std::vector<VexaCutCommand> m_cuts;
    std::vector<std::vector<uint8_t>> m_firmwareRecords;
    int m_undecipherableCuts = 0;
    int m_badEnvelopes = 0;
    int m_handshakes = 0;
    size_t m_garbledBytes = 0;
    uint64_t m_generation = 0;
};
