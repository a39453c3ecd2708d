#pragma once

#include "shared/families/wandra/WandraPacket.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

// The receiving end of one file get: the output file and the transfer's header. The header (the
// name in double quotes, a comma, the size in decimal, a comma) may span packets: its scan state
// is kept between them. File data follows the second comma.
class WandraFileGet {
public:
    struct Taken {
        // More packets of the transfer are expected.
        bool more = true;
        // The transfer ended with its header read and every byte written.
        bool complete = false;
        // The position to report to the client.
        std::optional<uint32_t> progress;
    };

    // Opens (and empties) the output file; false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_output.is_open(); }
    bool HeaderParsed() const { return m_headerParsed; }
    // The size the header announced.
    uint32_t FileSize() const { return m_fileSize; }
    // Takes one packet the sequence accepted. The last packet closes the file.
    Taken Take(const WandraPacket& packet);

private:
    // Longest size text read; a longer one is no size.
    static constexpr std::size_t kMaxSizeText = 10;

    // Scans [start, end) for the header's end; returns where file data starts (end when the
    // header goes on in the next packet).
    int ScanHeader(const WandraPacket& packet, int start, int end);

    std::ofstream m_output;
    bool m_headerParsed = false;
    int m_commaCount = 0;
    bool m_inQuotes = false;
    std::string m_sizeText;
    uint32_t m_fileSize = 0;
    // File bytes written so far; never more than m_fileSize.
    uint32_t m_stored = 0;
};
