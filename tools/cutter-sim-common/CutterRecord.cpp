#include "CutterRecord.h"

void CutterRecord::AddPacket(const Bytes& packet)
{
    Update([&] { m_packets.push_back(packet); });
}

void CutterRecord::AddCut(const CutCommand& cut)
{
    Update([&] { m_cuts.push_back(cut); });
}

void CutterRecord::CountHandshake()
{
    Update([&] { ++m_handshakes; });
}

void CutterRecord::CountBadEnvelope()
{
    Update([&] { ++m_badEnvelopes; });
}

std::vector<CutterRecord::Bytes> CutterRecord::Packets() const
{
    return Read(m_packets);
}

std::vector<CutCommand> CutterRecord::Cuts() const
{
    return Read(m_cuts);
}

int CutterRecord::Handshakes() const
{
    return Read(m_handshakes);
}

int CutterRecord::BadEnvelopes() const
{
    return Read(m_badEnvelopes);
}

bool CutterRecord::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    // The condition reads the record through its locking getters, so it runs unlocked; the change
    // counter taken before it tells whether something changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            seen = m_generation;
        }
        if (condition())
            return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; }))
            return false;
    }
}

bool CutterRecord::WaitForCuts(size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([this, count] { return Cuts().size() >= count; }, timeout);
}

void CutterRecord::ClearShared()
{
    // Swapped out rather than cleared: a long job's record would otherwise keep its capacity.
    std::vector<Bytes>().swap(m_packets);
    std::vector<CutCommand>().swap(m_cuts);
    m_handshakes = m_badEnvelopes = 0;
}
