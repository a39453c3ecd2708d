#pragma once

#include "MiravaSimMessage.h"
#include "Packet64.h"
#include "PutReceiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileStore;
class MiravaSimFaults;
class MiravaSimRecord;

// The command side of one connection to the print-and-cut machine (its serial line or its Wi-Fi
// data connection), on plain bytes: machine messages, the parser's 64-byte packets, puts, and the
// other mode the parser opening switches out of. The link cuts the byte stream into the units this
// class names and hands them over in order.
//
// Machine codes are below 256, so a header whose bytes 1 to 3 are not zero is a 64-byte packet
// (the parser's serial request or a put's first packet); while the parser is open or a put runs,
// every 64 bytes are a packet.
class MiravaSimMachine {
public:
    using Bytes = std::vector<uint8_t>;

    struct Link {
        // An answer: a machine message or a 64-byte packet (framed and encrypted while secure).
        std::function<bool(const Bytes&)> send;
        // Plain zero bytes: the other mode's answers.
        std::function<bool(size_t)> sendZeros;
        // A block of zeros instead of an answer: the machine asks for a new handshake.
        std::function<bool()> askForHandshake;
        std::function<bool()> secure;
    };

    MiravaSimMachine(std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                     std::shared_ptr<FileStore> files, Link link);

    // How many bytes the unit that starts with `head` spans; more than head.size() means the
    // link reads on. Never 0.
    size_t UnitLength(const Bytes& head) const;
    void Take(const Bytes& unit);

    // A zero block from the bridge here starts the secure handshake (not within a put or while
    // the machine answers zeros in its other mode).
    bool ZeroBlockStartsHandshake() const;
    // The handshake began: the parser is left.
    void OnHandshake();
    bool ParserOpen() const;

private:
    void TakeOtherModeByte(uint8_t byte);
    void TakePacket(const Packet64::Bytes& packet);
    void TakeMessage(const Bytes& message);
    void ParserCommand(const Packet64::Bytes& packet);
    void Answer(const Bytes& answer);
    uint32_t CutOrStatusAnswer();

    const std::shared_ptr<MiravaSimRecord> m_record;
    const std::shared_ptr<MiravaSimFaults> m_faults;
    const std::shared_ptr<FileStore> m_files;
    const Link m_link;

    // Used on the link's thread; the parser state is also read by tests.
    PutReceiver m_put;
    std::string m_modeWindow;    // the last bytes of the other mode, searched for the switch
    size_t m_switchBlockRest = 0;  // bytes of the mode-switch block still to come
    mutable std::mutex m_mutex;
    bool m_parserOpen = false;
};
