/*
 * Turns the raw bytes a DescriptorLine delivers into the units MiravaSimMachine asks for, and
 * sends the machine's answers back through the same LineSecurity. Start registers a reader that
 * appends each chunk to m_raw and runs Process on the line's thread. Process does one of three
 * things at a time: it feeds a running handshake, spots the zero block that begins one, or
 * decrypts bytes into m_plain until UnitLength is met and then hands the unit to Take. The Link
 * callbacks given to the machine capture this, so answers re-enter m_security and SendZeros from
 * inside Take.
 */
#include "MiravaSimLink.h"

#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"

#include <algorithm>

namespace {

// The zero run must reach the full handshake block length before it counts; a header-long run
// alone only makes Process wait for more bytes.
constexpr size_t kZeroBlock = LinkHandshake::kBlock;

// True for a length of 0, since std::all_of holds on an empty range.
bool AllZero(const uint8_t* data, size_t length)
{
    return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
}

}  // namespace

MiravaSimLink::MiravaSimLink(std::unique_ptr<DescriptorLine> line, std::shared_ptr<MiravaSimRecord> record,
                             std::shared_ptr<MiravaSimFaults> faults, std::shared_ptr<FileStore> files,
                             bool plainAfterZeroBlock)
    : m_record(record),
      m_faults(faults),
      m_plainAfterZeroBlock(plainAfterZeroBlock),
      m_machine(record, faults, std::move(files),
                MiravaSimMachine::Link{[this](const MiravaSimMachine::Bytes& answer) { return m_security.Write(answer); },
                                       [this](size_t count) { return SendZeros(count); },
                                       [this] { return AskForHandshake(); }, [this] { return Secure(); }}),
      // A silent machine answers nothing, the handshake included; counted before the bridge can
      // see the handshake finish. An encrypted answer is let go whole once it was begun (the
      // machine decided to answer before it went silent): its cipher stream has moved on, and
      // dropping the bytes would leave the bridge's stream behind for good.
      m_security([this](const uint8_t* data, size_t length) {
                     // When the answer is dropped, the short-circuit returns true without touching
                     // the line, so the writer reports success.
                     return (m_faults->Silent() && !m_security.Secure()) || m_line->WriteAll(data, length);
                 },
                 [this] { m_record->CountHandshake(); }),
      m_line(std::move(line))
{
}

// Stopping first ends the reader thread and any blocked write while m_security and m_machine are
// still alive.
MiravaSimLink::~MiravaSimLink() { Stop(); }

void MiravaSimLink::Start()
{
    // A chunk may end mid-unit. What Process cannot use yet stays in m_raw and is joined by the
    // next chunk.
    m_line->Start([this](const uint8_t* data, size_t length) {
        m_raw.insert(m_raw.end(), data, data + length);
        Process();
        return true;
    });
}

void MiravaSimLink::Process()
{
    // Counts the m_raw bytes consumed in this pass. They are erased once at the end rather than
    // after each unit.
    size_t used = 0;
    // Each branch below either makes progress and continues, or breaks when it needs more bytes,
    // so the loop ends once m_raw is exhausted or the line stops.
    while (!m_line->Stopping()) {
        if (m_security.HandshakeRunning()) {
            // FeedHandshake advances `used` itself; false means it needs more bytes than m_raw
            // holds.
            if (!m_security.FeedHandshake(m_raw, used))
                break;
            continue;
        }
        const size_t available = m_raw.size() - used;
        // Checked only at a unit boundary. Example: eight zero bytes arrive alone, so Process
        // breaks and waits. If 16 zeros follow, the handshake begins. If the first 8 are zero and
        // a later one is not, the header falls through and UnitLength makes it an 8-byte message
        // with code 0 and count 0.
        if (m_plain.empty() && m_machine.ZeroBlockStartsHandshake() && available >= MiravaSimMessage::kHeaderSize &&
            AllZero(m_raw.data() + used, MiravaSimMessage::kHeaderSize)) {
            if (available < kZeroBlock)
                break;
            if (AllZero(m_raw.data() + used, kZeroBlock)) {
                m_machine.OnHandshake();
                m_security.BeginHandshake();
                continue;
            }
        }
        // Example: with m_plain empty the machine asks for an 8-byte header; once that is
        // decrypted, a header with count 100 makes need 108.
        const size_t need = m_machine.UnitLength(m_plain);
        if (m_plain.size() < need) {
            // Never takes past `need`, so bytes are decrypted in stream order, each exactly once,
            // and the next unit's bytes stay raw until asked for.
            const size_t take = std::min(need - m_plain.size(), m_raw.size() - used);
            // Zero only when m_raw has nothing left after `used`.
            if (take == 0)
                break;
            const size_t at = m_plain.size();
            m_plain.insert(m_plain.end(), m_raw.begin() + static_cast<long>(used),
                           m_raw.begin() + static_cast<long>(used + take));
            used += take;
            m_security.Decrypt(m_plain.data() + at, take);
            continue;
        }
        // m_plain can hold more than `need`. For example, a header whose count is beyond the
        // machine's limit gets a need of 1, so one byte becomes a unit and the other seven stay to
        // be read again as the start of a new header.
        MiravaSimMachine::Bytes unit(m_plain.begin(), m_plain.begin() + static_cast<long>(need));
        m_plain.erase(m_plain.begin(), m_plain.begin() + static_cast<long>(need));
        m_machine.Take(unit);
    }
    // Drops everything consumed in this pass; a partial handshake block or an unread tail stays
    // for the next chunk.
    m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<long>(used));
}

bool MiravaSimLink::SendZeros(size_t count)
{
    const std::vector<uint8_t> zeros(count, 0);
    // Goes through WritePlain, not the Write that machine answers take.
    return m_security.WritePlain(zeros.data(), zeros.size());
}

bool MiravaSimLink::AskForHandshake()
{
    // Read before EndSecure so that the length matches what the bridge expects now: 8 zeros to a
    // secure bridge, a full block to a plain one.
    const bool secure = m_security.Secure();
    if (secure && m_plainAfterZeroBlock)
        m_security.EndSecure();
    return SendZeros(secure ? MiravaSimMessage::kHeaderSize : kZeroBlock);
}
