#pragma once

#include "BraskCutCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// What the simulated cutter received, in order, for tests and the demo to inspect. It outlives the
// personality switches of a firmware upgrade.
class BraskRecord {
public:
    using Bytes = std::vector<uint8_t>;

    void AddPacket(const Bytes& packet);
    void AddCut(const BraskCutCommand& cut);
    void AddFirmwareImage(const Bytes& image);
    void CountHandshake();
    void CountBadEnvelope();
    void CountZeroAnswer();
    void CountBadReport();

    // Every machine packet that reached the application, as plain bytes (envelopes opened).
    std::vector<Bytes> Packets() const;
    // The command bytes of those packets, in order.
    Bytes Commands() const;
    std::vector<BraskCutCommand> Cuts() const;
    // Every firmware image the boot loader took in whole and started, in order.
    std::vector<Bytes> FirmwareImages() const;
    int Handshakes() const;
    int BadEnvelopes() const;
    int ZeroAnswers() const;
    // Boot-loader reports it could not take: another report id, an unknown kind, a bad piece.
    int BadReports() const;

    // Waits until the condition on the record holds or the time has passed; true when it holds.
    bool WaitUntil(const std::function<bool(const BraskRecord&)>& condition, std::chrono::milliseconds timeout) const;
    bool WaitForCuts(size_t count, std::chrono::milliseconds timeout) const;
    void Clear();

private:
    template <class Change>
    void Update(Change change);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Bytes> m_packets;
    std::vector<BraskCutCommand> m_cuts;
    std::vector<Bytes> m_images;
    int m_handshakes = 0;
    int m_badEnvelopes = 0;
    int m_zeroAnswers = 0;
    int m_badReports = 0;
    uint64_t m_generation = 0;
};
