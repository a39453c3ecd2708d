#include "BraskRecord.h"

template <class Change>
void BraskRecord::Update(Change change)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        ++m_generation;
    }
    m_changed.notify_all();
}

void BraskRecord::AddPacket(const Bytes& packet)
{
    Update([&] { m_packets.push_back(packet); });
}

void BraskRecord::AddCut(const BraskCutCommand& cut)
{
    Update([&] { m_cuts.push_back(cut); });
}

void BraskRecord::AddFirmwareImage(const Bytes& image)
{
    Update([&] { m_images.push_back(image); });
}

void BraskRecord::CountHandshake()
{
    Update([&] { ++m_handshakes; });
}

void BraskRecord::CountBadEnvelope()
{
    Update([&] { ++m_badEnvelopes; });
}

void BraskRecord::CountZeroAnswer()
{
    Update([&] { ++m_zeroAnswers; });
}

void BraskRecord::CountBadReport()
{
    Update([&] { ++m_badReports; });
}

std::vector<BraskRecord::Bytes> BraskRecord::Packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

BraskRecord::Bytes BraskRecord::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes commands;
    for (const auto& packet : m_packets)
        if (packet.size() > 1)
            commands.push_back(packet[1]);
    return commands;
}

std::vector<BraskCutCommand> BraskRecord::Cuts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cuts;
}

std::vector<BraskRecord::Bytes> BraskRecord::FirmwareImages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_images;
}

int BraskRecord::Handshakes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakes;
}

int BraskRecord::BadEnvelopes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badEnvelopes;
}

int BraskRecord::ZeroAnswers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_zeroAnswers;
}

int BraskRecord::BadReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badReports;
}

bool BraskRecord::WaitUntil(const std::function<bool(const BraskRecord&)>& condition,
                            std::chrono::milliseconds timeout) const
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
        if (condition(*this))
            return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; }))
            return false;
    }
}

bool BraskRecord::WaitForCuts(size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([count](const BraskRecord& record) { return record.Cuts().size() >= count; }, timeout);
}

void BraskRecord::Clear()
{
    Update([&] {
        m_packets.clear();
        m_cuts.clear();
        m_images.clear();
        m_handshakes = m_badEnvelopes = m_zeroAnswers = m_badReports = 0;
    });
}
