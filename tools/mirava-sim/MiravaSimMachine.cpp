/*
 * Decides where each unit ends (UnitLength) and acts on it (Take), both on the link's thread. Take
 * tries the unit in order as a leftover byte of the mode-switch block, an other-mode byte, a
 * 64-byte packet for the put receiver or parser, and finally a machine message. Every answer
 * except the other mode's zero bytes goes through Answer, which applies the silent and zero-block
 * faults before m_link.send. Only m_parserOpen is taken under m_mutex, since it is also read from
 * other threads. m_put, m_modeWindow and m_switchBlockRest are used without a lock.
 */
#include "MiravaSimMachine.h"

#include "FileStore.h"
#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"

#include <algorithm>

namespace {

// Matched exactly against the packet text, unlike "reset" and "secure", which match anywhere in
// it.
const std::string kSerialRequest = "get \":serial\"";
const std::string kModeSwitch = "MODE0";
// The mode-switch block is 32 bytes with the switch word at bytes 16 to 20.
constexpr size_t kSwitchBlockRest = 32 - 21;
// A count beyond this is no message of this machine: the stream is out of step, so a byte is dropped.
constexpr uint32_t kMaxCount = 1u << 20;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

MiravaSimMachine::MiravaSimMachine(std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                                   std::shared_ptr<FileStore> files, Link link)
    : m_record(std::move(record)), m_faults(std::move(faults)), m_files(std::move(files)), m_link(std::move(link))
{
}

bool MiravaSimMachine::ParserOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parserOpen;
}

bool MiravaSimMachine::ZeroBlockStartsHandshake() const
{
    // Reads m_put and m_switchBlockRest without the lock, so it may only run on the link's thread.
    return !m_put.Active() && !m_faults->OtherMode() && m_switchBlockRest == 0;
}

void MiravaSimMachine::OnHandshake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_parserOpen = false;
}

// The cases are tried in this order. Examples: a serial request has text in bytes 1 to 3, so it
// spans 64 bytes. A header with code 4 and count 0 spans max(8, 4096) = 4096. A header with code
// 48 and count 100 spans 108.
size_t MiravaSimMachine::UnitLength(const Bytes& head) const
{
    // One byte at a time, so TakeOtherModeByte sees every byte and the switch-block rest is
    // counted down exactly.
    if (m_faults->OtherMode() || m_switchBlockRest > 0)
        return 1;
    if (m_put.Active() || ParserOpen())
        return Packet64::kSize;
    if (head.size() < MiravaSimMessage::kHeaderSize)
        return MiravaSimMessage::kHeaderSize;
    if (head[1] != 0 || head[2] != 0 || head[3] != 0)
        return Packet64::kSize;
    const uint32_t count = MiravaSimMessage::Le32(head.data() + 4);
    // Returning 1 drops a single byte so the stream can fall back into step.
    if (count > kMaxCount)
        return 1;
    const size_t length = MiravaSimMessage::kHeaderSize + count;
    if (MiravaSimMessage::Le32(head.data()) == MiravaSimMessage::kPing)
        return std::max(length, MiravaSimMessage::kPingBlock);
    return length;
}

void MiravaSimMachine::Take(const Bytes& unit)
{
    // The rest of the switch block is consumed silently, one byte per unit.
    if (m_switchBlockRest > 0) {
        --m_switchBlockRest;
        return;
    }
    if (m_faults->OtherMode()) {
        TakeOtherModeByte(unit.front());
        return;
    }
    // Repeats UnitLength's tests, so a message that happens to span 64 bytes (count 56, bytes 1 to
    // 3 zero) still goes to TakeMessage.
    if (unit.size() == Packet64::kSize && (m_put.Active() || ParserOpen() || unit[1] != 0 || unit[2] != 0 || unit[3] != 0)) {
        Packet64::Bytes packet;
        std::copy(unit.begin(), unit.end(), packet.begin());
        TakePacket(packet);
        return;
    }
    // Units shorter than a header, such as the single bytes dropped to regain step, are discarded.
    if (unit.size() >= MiravaSimMessage::kHeaderSize)
        TakeMessage(unit);
}

void MiravaSimMachine::TakeOtherModeByte(uint8_t byte)
{
    // The window holds at most the switch word's length of recent bytes. A match therefore means
    // the word's bytes arrived in a row.
    m_modeWindow.push_back(static_cast<char>(byte));
    if (m_modeWindow.size() > kModeSwitch.size())
        m_modeWindow.erase(m_modeWindow.begin());
    if (m_modeWindow == kModeSwitch) {
        m_modeWindow.clear();
        m_faults->SetOtherMode(false);
        // The parser opens at once, so after the 11 skipped bytes the link cuts 64-byte packets.
        m_switchBlockRest = kSwitchBlockRest;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = true;
        return;
    }
    // Goes to sendZeros directly, so the zero-block fault never applies here, but silence is still
    // checked.
    if (!m_faults->Silent())
        m_link.sendZeros(1);
}

void MiravaSimMachine::Answer(const Bytes& answer)
{
    if (m_faults->Silent())
        return;
    // When TakeZeroBlock reports true, the answer is never sent and the handshake request goes out
    // in its place.
    if (m_faults->TakeZeroBlock()) {
        m_link.askForHandshake();
        return;
    }
    m_link.send(answer);
}

void MiravaSimMachine::TakePacket(const Packet64::Bytes& packet)
{
    std::string reply;
    // Any step other than NotPut belongs to a put, and its reply is sent only when the receiver
    // filled one in.
    if (m_put.TakeAndStore(packet, *m_files, reply) == PutReceiver::Step::NotPut) {
        ParserCommand(packet);
        return;
    }
    if (!reply.empty()) {
        const auto bytes = Packet64::Reply(reply);
        Answer(Bytes(bytes.begin(), bytes.end()));
    }
}

void MiravaSimMachine::ParserCommand(const Packet64::Bytes& packet)
{
    // A packet of zeros outside a put (the end of a put that had finished already) means nothing.
    if (Packet64::AllZero(packet))
        return;
    const std::string text = Packet64::Text(packet);
    m_record->AddParserText(text);
    // Checked first: a text holding "reset" closes the parser and gets no answer, even if it also
    // holds "secure".
    if (Contains(text, "reset")) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = false;
        return;
    }
    // Any other text gets this answer, and the parser state does not change.
    std::string answer = "error";
    if (text == kSerialRequest) {
        answer = m_faults->Serial();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = true;
    } else if (Contains(text, "secure")) {
        // The machine leaves its parser for the handshake the bridge offers next.
        answer = "ok";
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = false;
    }
    const auto bytes = Packet64::Reply(answer);
    Answer(Bytes(bytes.begin(), bytes.end()));
}

uint32_t MiravaSimMachine::CutOrStatusAnswer()
{
    // The busy fault is consulted before the error status, so when both are set a busy answer
    // comes first.
    if (m_faults->TakeBusy())
        return MiravaSimMessage::kBusy;
    return m_faults->ErrorStatus() ? MiravaSimMessage::kError : MiravaSimMessage::kReady;
}

void MiravaSimMachine::TakeMessage(const Bytes& message)
{
    const uint32_t code = MiravaSimMessage::Le32(message.data());
    // Every code is recorded, including those the machine does not answer.
    m_record->AddCode(code);
    if (code == MiravaSimMessage::kPing)
        m_record->AddPing();
    if (!MiravaSimMessage::Answered(code))
        return;
    if (code == MiravaSimMessage::kVersion) {
        Answer(MiravaSimMessage::VersionAnswer(m_faults->Version()));
        return;
    }
    // Codes 30 to 36 give cut types 0 to 6.
    if (code >= MiravaSimMessage::kFirstCut && code <= MiravaSimMessage::kLastCut) {
        const auto point = MiravaSimMessage::CutPoint(message.data() + MiravaSimMessage::kHeaderSize,
                                                      message.size() - MiravaSimMessage::kHeaderSize);
        // A payload without a valid point gets the error answer, and no cut is recorded.
        if (!point) {
            Answer(MiravaSimMessage::Answer(code, MiravaSimMessage::kError));
            return;
        }
        // A busy machine does not carry the cut out: the bridge sends it again.
        if (m_faults->TakeBusyCut()) {
            Answer(MiravaSimMessage::Answer(code, MiravaSimMessage::kBusy));
            return;
        }
        CutCommand cut;
        cut.type = static_cast<int32_t>(code - MiravaSimMessage::kFirstCut);
        cut.x = point->first;
        cut.y = point->second;
        // Records whether the link was encrypted when the cut arrived.
        cut.secure = m_link.secure();
        m_record->AddCut(cut);
        Answer(MiravaSimMessage::Answer(code, CutOrStatusAnswer()));
        return;
    }
    if (code == MiravaSimMessage::kStatus) {
        Answer(MiravaSimMessage::Answer(code, CutOrStatusAnswer()));
        return;
    }
    Answer(MiravaSimMessage::Answer(code, MiravaSimMessage::kReady));
}
