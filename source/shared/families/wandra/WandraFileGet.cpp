/*
 * Writes the file of one get to disk, packet by packet. Open resets the header scan and empties
 * the output. Take passes each packet through ScanHeader until the second unquoted comma, then
 * stores data capped at the announced size. The last packet, or a failed write, closes the file.
 */
#include "shared/families/wandra/WandraFileGet.h"

#include <algorithm>
#include <charconv>

bool WandraFileGet::Open(const std::string& path)
{
    // Closing first lets one object serve successive gets; the scan state below must be reset as
    // well, or a new get would carry on with the previous header.
    Close();
    m_headerParsed = false;
    m_commaCount = 0;
    m_inQuotes = false;
    m_sizeText.clear();
    m_fileSize = 0;
    m_stored = 0;
    m_output.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    return m_output.is_open();
}

void WandraFileGet::Close()
{
    if (m_output.is_open())
        m_output.close();
}

WandraFileGet::Taken WandraFileGet::Take(const WandraPacket& packet)
{
    Taken taken;
    const int end = WandraPacket::kOffsetPayloadStart + packet.OffsetPayloadLength();
    int start = WandraPacket::kOffsetPayloadStart;
    if (packet.HasOffset() && !m_headerParsed)
        start = ScanHeader(packet, start, end);
    if (m_headerParsed && start < end) {
        // A device that sends more than its header announced does not get the excess stored.
        const uint32_t room = m_fileSize - std::min(m_stored, m_fileSize);
        // With a size of 100 and 90 bytes already stored, room is 10, so a 30-byte payload writes
        // 10 bytes and any later payload writes none.
        const auto kept = static_cast<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(end - start), room));
        m_output.write(reinterpret_cast<const char*>(packet.Data() + start), kept);
        m_stored += kept;
    }
    const bool written = m_headerParsed && m_output.good();
    if (packet.MoreFollow() && written) {
        // Progress goes to the client only at offsets divisible by 100, such as 300 but not 350.
        if (packet.HasOffset() && packet.Offset() % 100 == 0)
            taken.progress = packet.Offset();
        return taken;
    }
    // A packet that still lies inside the header keeps the transfer open without storing anything.
    if (packet.MoreFollow() && !m_headerParsed)
        return taken;
    // The last packet, or a write that failed: the transfer ends here.
    Close();
    taken.more = false;
    taken.complete = written;
    return taken;
}

int WandraFileGet::ScanHeader(const WandraPacket& packet, int start, int end)
{
    for (int index = start; index < end; ++index) {
        const char c = static_cast<char>(packet[index]);
        if (c == '"') {
            m_inQuotes = !m_inQuotes;
        } else if (!m_inQuotes && c == ',') {
            if (++m_commaCount == 2) {
                m_headerParsed = true;
                uint32_t size = 0;
                const auto parsed = std::from_chars(m_sizeText.data(), m_sizeText.data() + m_sizeText.size(), size);
                // A size text that does not parse, or that overflows uint32_t, becomes 0, so none
                // of the file data is stored.
                m_fileSize = parsed.ec == std::errc() ? size : 0;
                return index + 1;
            }
        } else if (m_commaCount == 1 && m_sizeText.size() < kMaxSizeText + 1) {
            m_sizeText.push_back(c);
        }
    }
    return end;
}
