#pragma once

#include "GetSender.h"
#include "Packet64.h"
#include "PutReceiver.h"

#include <functional>
#include <memory>
#include <string>

class FileStore;
class MiravaSimFaults;
class MiravaSimRecord;

// The print-and-cut machine's command side behind its HID unit: the 64-byte packet protocol with
// no secure link. The parser's serial request is answered with the serial number and "reset" is
// not answered; puts are stored and answered; a get sends the file with its header ("NAME",SIZE,)
// in offset packets and takes resume requests ("resume -1" cancels it, "resume 4294967295" ends
// it); every other command is answered "error". A silent machine records and answers nothing.
class MiravaSimHidMachine {
public:
    using Send = std::function<bool(const Packet64::Bytes&)>;

    MiravaSimHidMachine(std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                        std::shared_ptr<FileStore> files, Send send);
    ~MiravaSimHidMachine() { Stop(); }

    void OnPacket(const Packet64::Bytes& packet);
    // Ends the get sender: nothing is sent afterwards.
    void Stop() { m_getSender.Stop(); }

private:
    void Command(const std::string& text);
    void StartGet(const std::string& quotedRest);
    void Resume(const std::string& number);
    void Reply(const std::string& text);

    const std::shared_ptr<MiravaSimRecord> m_record;
    const std::shared_ptr<MiravaSimFaults> m_faults;
    const std::shared_ptr<FileStore> m_files;
    const Send m_send;
    PutReceiver m_put;  // used on the HID unit's delivering thread only
    GetSender m_getSender;
};
