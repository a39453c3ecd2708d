#pragma once

#include "shared/families/wandra/WandraPacket.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

// The receiving end of one HID print-and-cut get: the output file and the transfer's header. The
// header ("NAME", then the size in decimal and a comma) must lie whole in the packet at offset 0;
// file data follows its last comma. Every packet's payload is stored up to its count, the last
// packet's included.
class MiravaHidFileGet {
public:
    enum class Outcome { More, Complete, BadHeader, WriteFailed };

    struct Taken {
        Outcome outcome = Outcome::More;
        // The position to report to the client with the announced size.
        std::optional<uint32_t> progress;
    };

    // Opens (and empties) the output file; false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    // The size the header announced.
    uint32_t FileSize() const { return m_fileSize; }
    // Takes one packet the sequence accepted. Any outcome but More closes the file.
    Taken Take(const WandraPacket& packet);

private:
    // Where file data starts after the header in the first packet's payload [start, end), or
    // nothing when the header is not whole there.
    std::optional<int> ReadHeader(const WandraPacket& packet, int start, int end);

    std::ofstream m_output;
    uint32_t m_fileSize = 0;
};
