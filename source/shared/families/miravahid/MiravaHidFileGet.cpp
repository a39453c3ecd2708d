/*
 * Writes the file data of one HID print-and-cut get to disk, one packet at a time. Open empties
 * the output and clears the announced size. Take is then fed each packet the sequence accepted. It
 * reads the header from the packet at offset 0, appends every later payload, and closes the file
 * when the transfer completes, the header is bad or a write fails. ReadHeader serves only Take.
 */
#include "shared/families/miravahid/MiravaHidFileGet.h"

#include <charconv>
#include <string>

bool MiravaHidFileGet::Open(const std::string& path)
{
    Close();
    m_fileSize = 0;
    m_output.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    return m_output.is_open();
}

void MiravaHidFileGet::Close()
{
    if (m_output.is_open())
        m_output.close();
}

MiravaHidFileGet::Taken MiravaHidFileGet::Take(const WandraPacket& packet)
{
    Taken taken;
    if (packet.HasOffset()) {
        int start = WandraPacket::kOffsetPayloadStart;
        const int end = start + packet.OffsetPayloadLength();
        // Only the packet at offset 0 carries the header. Later packets are stored whole from the
        // payload start.
        if (packet.Offset() == 0) {
            const auto dataStart = ReadHeader(packet, start, end);
            // Progress 0 is set before the header is checked, so a bad header still carries it
            // back with BadHeader.
            if (packet.MoreFollow())
                taken.progress = 0;
            if (!dataStart) {
                Close();
                taken.outcome = Outcome::BadHeader;
                return taken;
            }
            start = *dataStart;
        } else if (packet.MoreFollow()) {
            // A later packet reports its own offset as progress. The last packet, with nothing to
            // follow, reports none.
            taken.progress = packet.Offset();
        }
        if (start < end)
            m_output.write(reinterpret_cast<const char*>(packet.Data() + start), end - start);
    }
    // This is checked for packets without an offset too, so an earlier failed write still ends the
    // transfer here.
    if (!m_output.good()) {
        Close();
        taken.outcome = Outcome::WriteFailed;
        return taken;
    }
    if (!packet.MoreFollow()) {
        Close();
        taken.outcome = Outcome::Complete;
    }
    return taken;
}

std::optional<int> MiravaHidFileGet::ReadHeader(const WandraPacket& packet, int start, int end)
{
    // For the payload "A.svg",1234,data the quote-comma is at 6, the size runs from 8 to the comma
    // at 12, and data starts at start + 13.
    const std::string text(reinterpret_cast<const char*>(packet.Data() + start), static_cast<std::size_t>(end - start));
    const auto quoteComma = text.find("\",");
    if (quoteComma == std::string::npos)
        return std::nullopt;
    const std::size_t sizeStart = quoteComma + 2;
    const auto sizeEnd = text.find(',', sizeStart);
    if (sizeEnd == std::string::npos)
        return std::nullopt;
    uint32_t size = 0;
    const auto parsed = std::from_chars(text.data() + sizeStart, text.data() + sizeEnd, size);
    // An unparsable size is stored as 0, but the header still counts as whole and the data offset
    // is still returned.
    m_fileSize = parsed.ec == std::errc() ? size : 0;
    return start + static_cast<int>(sizeEnd) + 1;
}
