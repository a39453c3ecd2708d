#pragma once

#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraTransferArguments.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The packets of one file put, in order: the put header (in full 63-byte pieces while it leaves no
// room for file data), then the file in packets of up to 63 bytes, each marked while more follow.
// The file is read in chunks; a file that ends before its announced size ends the stream as failed.
class WandraPutStream {
public:
    static constexpr std::size_t kChunkSize = 25200;

    // "put f,"NAME",EXTRA,SIZE," with an extra argument, else "put f,"NAME",SIZE,".
    static std::string Header(const std::string& targetName, const std::string& extraArgument, uint32_t fileSize);

    WandraPutStream(std::string header, std::unique_ptr<std::istream> file, uint32_t fileSize);
    // The put of the local file the arguments name; null when it cannot be read or is larger than
    // a put can announce.
    static std::shared_ptr<WandraPutStream> OpenFile(const WandraTransferArguments& arguments);

    // The next packet; nothing when everything went or the file gave fewer bytes than its size.
    std::optional<WandraPacket> Next();
    bool Failed() const { return m_failed; }
    // File bytes placed in the packets handed out so far.
    uint32_t Transferred() const { return m_transferred; }
    uint32_t FileSize() const { return m_fileSize; }

private:
    WandraPacket HeaderPiece();
    std::optional<WandraPacket> FirstPacket();
    std::optional<WandraPacket> DataPacket();
    bool ReadFile(unsigned char* into, std::size_t length);
    unsigned char MarkMore(int payloadLength) const;

    const std::string m_header;
    std::unique_ptr<std::istream> m_file;
    const uint32_t m_fileSize;
    std::size_t m_headerSent = 0;
    bool m_firstSent = false;
    bool m_failed = false;
    uint32_t m_transferred = 0;
    std::vector<unsigned char> m_chunk;
    std::size_t m_chunkPosition = 0;
};
