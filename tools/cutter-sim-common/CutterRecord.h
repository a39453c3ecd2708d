#pragma once

#include "CutCommand.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// What a simulated cutter received, in order, for tests and the demo to inspect: the part every
// cutter records. A machine's own record adds its entries through Update, under the same lock, so
// that WaitUntil sees them change too.
class CutterRecord {
public:
    using Bytes = std::vector<uint8_t>;

    void AddPacket(const Bytes& packet);
    void AddCut(const CutCommand& cut);
    void CountHandshake();
    void CountBadEnvelope();

    // Every machine packet that reached the application, as plain bytes (envelopes opened).
    std::vector<Bytes> Packets() const;
    std::vector<CutCommand> Cuts() const;
    int Handshakes() const;
    int BadEnvelopes() const;

    // Waits until the condition holds or the time has passed; true when it holds. The condition
    // reads the record through its getters.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    bool WaitForCuts(size_t count, std::chrono::milliseconds timeout) const;

protected:
    CutterRecord() = default;
    ~CutterRecord() = default;

    // Runs the change under the lock and wakes the waiters.
    template <class Change>
    void Update(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
            ++m_generation;
        }
        m_changed.notify_all();
    }
    // A copy of one of the record's fields, taken under the lock.
    template <class Field>
    Field Read(const Field& field) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return field;
    }
    // Empties the shared part; called inside an Update.
    void ClearShared();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Bytes> m_packets;
    std::vector<CutCommand> m_cuts;
    int m_handshakes = 0;
    int m_badEnvelopes = 0;
    uint64_t m_generation = 0;
};
