/*
 * Sends each HID packet to the put receiver first and otherwise treats it as a text command,
 * replying through m_send unless the machine is silent. A get is handed to m_getSender, and later
 * resume commands move it on or cancel it.
 */
#include "MiravaSimHidMachine.h"

#include "FileStore.h"
#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"

#include <cerrno>
#include <cstdlib>

namespace {

const std::string kSerialRequest = "get \":serial\"";
const std::string kGetStart = "get \"";
const std::string kResumeStart = "resume ";
// The resume offset that ends a get whose header the bridge could not read.
constexpr long long kEndTransfer = 4294967295LL;

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

// `faults` is copied rather than moved into m_faults because it is passed again to m_getSender.
// The send callback reports success while the machine is silent, so a get goes on without output.
MiravaSimHidMachine::MiravaSimHidMachine(std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                                         std::shared_ptr<FileStore> files, Send send)
    : m_record(std::move(record)),
      m_faults(faults),
      m_files(std::move(files)),
      m_send(std::move(send)),
      m_getSender(faults, [this](const Packet64::Bytes& packet) { return m_faults->Silent() || m_send(packet); })
{
}

void MiravaSimHidMachine::Reply(const std::string& text)
{
    if (!m_faults->Silent())
        m_send(Packet64::Reply(text));
}

void MiravaSimHidMachine::OnPacket(const Packet64::Bytes& packet)
{
    std::string reply;
    if (m_put.TakeAndStore(packet, *m_files, reply) != PutReceiver::Step::NotPut) {
        if (!reply.empty())
            Reply(reply);
        return;
    }
    // A packet of zeros outside a put (the end of a put that had finished already) means nothing.
    if (!Packet64::AllZero(packet))
        Command(Packet64::Text(packet));
}

void MiravaSimHidMachine::Command(const std::string& text)
{
    m_record->AddParserText(text);
    // The serial request is checked before the get prefix, which it also starts with; "reset"
    // anywhere in the text suppresses any reply.
    if (text == kSerialRequest)
        Reply(m_faults->Serial());
    else if (text.find("reset") != std::string::npos)
        return;
    else if (StartsWith(text, kGetStart))
        StartGet(text.substr(kGetStart.size()));
    else if (StartsWith(text, kResumeStart))
        Resume(text.substr(kResumeStart.size()));
    else
        Reply("error");
}

void MiravaSimHidMachine::StartGet(const std::string& quotedRest)
{
    // quotedRest is what follows get " and must end in a quote with a name before it: get "a.txt"
    // loads a.txt.
    const auto content = quotedRest.size() > 1 && quotedRest.back() == '"'
                             ? m_files->Load(quotedRest.substr(0, quotedRest.size() - 1))
                             : std::nullopt;
    if (!content) {
        Reply("error");
        return;
    }
    size_t headerLength = 0;
    auto transfer = Packet64::Transfer(quotedRest.substr(0, quotedRest.size() - 1), *content, headerLength);
    m_getSender.Begin(std::move(transfer), headerLength);
}

void MiravaSimHidMachine::Resume(const std::string& number)
{
    errno = 0;
    char* end = nullptr;
    const long long offset = std::strtoll(number.c_str(), &end, 10);
    // The whole text must be a number from -1 to 4294967295; -1 and the maximum both cancel the
    // get, and any other value resumes it at that offset.
    if (errno != 0 || end == number.c_str() || *end != '\0' || offset < -1 || offset > kEndTransfer) {
        Reply("error");
        return;
    }
    if (offset < 0 || offset == kEndTransfer)
        m_getSender.Cancel();
    else
        m_getSender.ResumeFrom(static_cast<uint32_t>(offset));
}
