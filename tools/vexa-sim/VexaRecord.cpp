#include "VexaRecord.h"

template <class Change>
void VexaRecord::Update(Change change)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        ++m_generation;
    }
    m_changed.notify_all();
}

void VexaRecord::AddPacket(const std::vector<uint8_t>& packet)
{
    Update([&] { m_packets.push_back(packet); });
}

void VexaRecord::AddCut(const VexaCutCommand& cut)
{
    Update([&] { m_cuts.push_back(cut); });
}

void VexaRecord::AddFirmwareRecord(const std::vector<uint8_t>& payload)
{
    Update([&] { m_firmwareRecords.push_back(payload); });
}

void VexaRecord::CountUndecipherableCut()
{
    Update([&] { ++m_undecipherableCuts; });
}

void VexaRecord::CountBadEnvelope()
{
    Update([&] { ++m_badEnvelopes; });
}

void VexaRecord::CountHandshake()
{
    Update([&] { ++m_handshakes; });
}

void VexaRecord::CountGarbledBytes(size_t count)
{
    Update([&] { m_garbledBytes += count; });
}

std::vector<std::vector<uint8_t>> VexaRecord::Packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<VexaCutCommand> VexaRecord::Cuts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cuts;
}

std::vector<std::vector<uint8_t>> VexaRecord::FirmwareRecords() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmwareRecords;
}

int VexaRecord::UndecipherableCuts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_undecipherableCuts;
}

int VexaRecord::BadEnvelopes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badEnvelopes;
}

int VexaRecord::Handshakes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakes;
}

size_t VexaRecord::GarbledBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_garbledBytes;
}

bool VexaRecord::WaitUntil(const std::function<bool(const VexaRecord&)>& condition,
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

bool VexaRecord::WaitForCuts(size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([count](const VexaRecord& record) { return record.Cuts().size() >= count; }, timeout);
}

void VexaRecord::Clear()
{
    Update([&] {
        m_packets.clear();
        m_cuts.clear();
        m_firmwareRecords.clear();
        m_undecipherableCuts = m_badEnvelopes = m_handshakes = 0;
        m_garbledBytes = 0;
    });
}
