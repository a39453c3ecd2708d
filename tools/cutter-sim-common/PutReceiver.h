#pragma once

#include "Packet64.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FileStore;

// Collects the packets of a put: the stream of their payloads is put f,"NAME",[EXTRA,]SIZE, and
// SIZE bytes of file; it ends with a packet that announces no more, or is stopped by a packet of
// zeros.
class PutReceiver {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr size_t kMaxStream = 256u * 1024u * 1024u;

    struct File {
        std::string name;
        std::string extra;
        Bytes content;
    };
    enum class Step { NotPut, More, Complete, Stopped, Malformed };

    bool Active() const { return m_active; }
    // Takes one packet from the bridge. NotPut: the packet is no put packet and no put is running.
    Step Take(const Packet64::Bytes& packet);
    // As Take; for the packet that ends a put it also stores a complete file in `files` and names
    // the machine's reply ("ok", "stopped" or "error"), else leaves `reply` empty.
    Step TakeAndStore(const Packet64::Bytes& packet, FileStore& files, std::string& reply);
    // The file of the last Complete step.
    const File& Received() const { return m_file; }

    // The file a whole put stream announces; nothing when its header is malformed or its size
    // differs from the bytes that follow.
    static std::optional<File> Parse(const Bytes& stream);

private:
    bool m_active = false;
    Bytes m_stream;
    File m_file;
};
