/*
 * Produces one file put's packets on demand. Next hands out the header, split into full pieces
 * while it fills a packet, then file data read in chunks. The counters m_headerSent, m_transferred
 * and m_chunkPosition carry progress between calls. A short read sets m_failed, and from then on
 * Next returns nothing.
 */
#include "shared/families/wandra/WandraPutStream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

std::string WandraPutStream::Header(const std::string& targetName, const std::string& extraArgument,
                                    uint32_t fileSize)
{
    const std::string size = std::to_string(fileSize);
    if (!extraArgument.empty())
        return "put f,\"" + targetName + "\"," + extraArgument + "," + size + ",";
    return "put f,\"" + targetName + "\"," + size + ",";
}

WandraPutStream::WandraPutStream(std::string header, std::unique_ptr<std::istream> file, uint32_t fileSize)
    : m_header(std::move(header)), m_file(std::move(file)), m_fileSize(fileSize)
{
}

std::optional<WandraPacket> WandraPutStream::Next()
{
    if (m_failed)
        return std::nullopt;
    if (!m_firstSent)
        return FirstPacket();
    return DataPacket();
}

std::optional<WandraPacket> WandraPutStream::FirstPacket()
{
    // For example, a 70-byte header with a nonempty file: the first call sends a 63-byte piece,
    // and the remaining 7 bytes share the next packet with up to 56 file bytes.
    const std::size_t headerLeft = m_header.size() - m_headerSent;
    // A header that fills the packet goes alone, in full pieces. An empty file has no data to
    // share the last piece with, so its header ends in a packet of its own however long it is.
    const bool needsPiece = headerLeft > static_cast<std::size_t>(WandraPacket::kMaxPayload) ||
                            (headerLeft == static_cast<std::size_t>(WandraPacket::kMaxPayload) && m_fileSize > 0);
    if (needsPiece)
        return HeaderPiece();

    WandraPacket packet;
    std::memcpy(packet.Data() + 1, m_header.data() + m_headerSent, headerLeft);
    // The room is what the packet has left after the header, capped by the file size, so an empty
    // file reads nothing here.
    const auto room = static_cast<uint32_t>(
        std::min<std::size_t>(WandraPacket::kMaxPayload - headerLeft, m_fileSize));
    if (!ReadFile(packet.Data() + 1 + headerLeft, room))
        return std::nullopt;
    m_headerSent = m_header.size();
    m_firstSent = true;
    m_transferred += room;
    // The count is header plus file bytes. The more flag is set while m_transferred, already
    // advanced, is still below the file size.
    packet[0] = static_cast<unsigned char>(headerLeft + room) | MarkMore(0);
    return packet;
}

WandraPacket WandraPutStream::HeaderPiece()
{
    WandraPacket packet;
    packet[0] = WandraPacket::kMoreFlag | WandraPacket::kMaxPayload;
    std::memcpy(packet.Data() + 1, m_header.data() + m_headerSent, WandraPacket::kMaxPayload);
    // m_firstSent stays false, so the next call returns to FirstPacket for the rest of the header.
    m_headerSent += WandraPacket::kMaxPayload;
    return packet;
}

std::optional<WandraPacket> WandraPutStream::DataPacket()
{
    // When every byte has gone, the stream ends without being marked failed.
    if (m_transferred >= m_fileSize)
        return std::nullopt;
    if (m_chunkPosition == m_chunk.size()) {
        // A new chunk is read only once the previous one is fully packed. For example, 29957 bytes
        // left gives a 25200-byte chunk, then one of 4757 bytes.
        const uint32_t buffered = m_transferred;
        m_chunk.resize(std::min<std::size_t>(kChunkSize, m_fileSize - buffered));
        m_chunkPosition = 0;
        if (!ReadFile(m_chunk.data(), m_chunk.size()))
            return std::nullopt;
    }
    const auto length = static_cast<int>(
        std::min<std::size_t>(WandraPacket::kMaxPayload, m_chunk.size() - m_chunkPosition));
    WandraPacket packet;
    // MarkMore runs before m_transferred advances, so it adds this packet's length itself.
    packet[0] = static_cast<unsigned char>(length) | MarkMore(length);
    std::memcpy(packet.Data() + 1, m_chunk.data() + m_chunkPosition, static_cast<std::size_t>(length));
    m_chunkPosition += static_cast<std::size_t>(length);
    m_transferred += static_cast<uint32_t>(length);
    return packet;
}

bool WandraPutStream::ReadFile(unsigned char* into, std::size_t length)
{
    // A zero-length read succeeds without touching the stream; the first packet of an empty file
    // relies on this.
    if (length == 0)
        return true;
    m_file->read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(length));
    // Any shortfall, from end of file or a read error, marks the stream as failed for good.
    if (static_cast<std::size_t>(m_file->gcount()) != length) {
        m_failed = true;
        return false;
    }
    return true;
}

unsigned char WandraPutStream::MarkMore(int payloadLength) const
{
    return m_transferred + static_cast<uint32_t>(payloadLength) < m_fileSize ? WandraPacket::kMoreFlag : 0;
}

std::shared_ptr<WandraPutStream> WandraPutStream::OpenFile(const WandraTransferArguments& arguments)
{
    // The file is opened at its end so that tellg gives its size; it is rewound before any
    // reading.
    auto file = std::make_unique<std::ifstream>(arguments.localPath, std::ios::binary | std::ios::ate);
    const std::streamoff size = file->is_open() ? static_cast<std::streamoff>(file->tellg()) : -1;
    // A file that cannot be opened, or is larger than a 32-bit size can announce, gets no stream.
    if (size < 0 || size > std::numeric_limits<uint32_t>::max())
        return nullptr;
    file->seekg(0);
    const auto fileSize = static_cast<uint32_t>(size);
    return std::make_shared<WandraPutStream>(Header(arguments.targetName, arguments.extraArgument, fileSize),
                                             std::move(file), fileSize);
}
