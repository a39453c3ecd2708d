#pragma once

#include "DescriptorLine.h"
#include "LineSecurity.h"
#include "MiravaSimMachine.h"

#include <memory>
#include <vector>

class FileStore;
class MiravaSimFaults;
class MiravaSimRecord;

// One byte stream between the bridge and the print-and-cut machine (its serial line or its Wi-Fi
// data connection) with the machine's command side behind it. It carries the secure handshake: a
// block of 16 zero bytes where a unit begins starts it (an encrypted header of eight zero bytes is
// not to be expected), answered as the handshake's device side answers. Once secure it decrypts
// what arrives with its own CTR stream, and every answer leaves encrypted with bytes 4 to 7 of its
// 8-byte header counting what follows. A zero block the machine sends instead of an answer asks
// for a new handshake: eight zero bytes while secure (the bridge's encrypted read takes a header),
// sixteen while plain.
class MiravaSimLink {
public:
    // `plainAfterZeroBlock`: the bridge's answer to a zero block ends its secure link (a serial
    // machine is closed and reopened), so the machine reads plain from then on; a network machine's
    // link stays secure until the next handshake.
    MiravaSimLink(std::unique_ptr<DescriptorLine> line, std::shared_ptr<MiravaSimRecord> record,
                  std::shared_ptr<MiravaSimFaults> faults, std::shared_ptr<FileStore> files, bool plainAfterZeroBlock);
    ~MiravaSimLink();
    MiravaSimLink(const MiravaSimLink&) = delete;
    MiravaSimLink& operator=(const MiravaSimLink&) = delete;

    void Start();
    // Ends reading and every write waiting for room.
    void Stop() { m_line->Stop(); }
    // The bridge closed the connection (or it failed): it may go.
    bool Ended() const { return m_line->Ended(); }

    bool Secure() const { return m_security.Secure(); }
    const MiravaSimMachine& Machine() const { return m_machine; }

private:
    void Process();
    bool SendZeros(size_t count);
    bool AskForHandshake();

    const std::shared_ptr<MiravaSimRecord> m_record;
    const std::shared_ptr<MiravaSimFaults> m_faults;
    const bool m_plainAfterZeroBlock;
    MiravaSimMachine m_machine;

    // Used on the link's thread only.
    std::vector<uint8_t> m_raw;    // as it came from the bridge
    std::vector<uint8_t> m_plain;  // the decrypted start of the next unit

    LineSecurity m_security;

    // Last, so that its thread has ended before what it reads into goes.
    std::unique_ptr<DescriptorLine> m_line;
};
