#include "MiravaSimLink.h"

#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"

#include <algorithm>

namespace {

constexpr size_t kZeroBlock = LinkHandshake::kBlock;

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
                MiravaSimMachine::Link{[this](const MiravaSimMachine::Bytes& answer) { return Send(answer); },
                                       [this](size_t count) { return SendZeros(count); },
                                       [this] { return AskForHandshake(); }, [this] { return Secure(); }}),
      m_line(std::move(line))
{
}

MiravaSimLink::~MiravaSimLink() { Stop(); }

void MiravaSimLink::Start()
{
    m_line->Start([this](const uint8_t* data, size_t length) {
        m_raw.insert(m_raw.end(), data, data + length);
        Process();
        return true;
    });
}

bool MiravaSimLink::TakeHandshake(size_t& used)
{
    LinkHandshake::Bytes answer;
    used += m_handshake->Feed(m_raw.data() + used, m_raw.size() - used, answer);
    const auto& keys = m_handshake->Finished();
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // Secure, and counted, before the last answer reaches the bridge, which may write encrypted
        // (or a test read the count) at once; that answer itself still goes plain.
        if (keys) {
            m_readStream.emplace(keys->readKey, keys->readIv);
            m_writeStream.emplace(keys->writeKey, keys->writeIv);
            m_secure = true;
            m_record->CountHandshake();
        }
        if (!answer.empty() && !m_faults->Silent() && !m_line->WriteAll(answer.data(), answer.size()))
            return false;
    }
    if (!keys)
        return false;
    m_handshake.reset();
    return true;
}

void MiravaSimLink::Process()
{
    size_t used = 0;
    while (!m_line->Stopping()) {
        if (m_handshake) {
            if (!TakeHandshake(used))
                break;
            continue;
        }
        const size_t available = m_raw.size() - used;
        if (m_plain.empty() && m_machine.ZeroBlockStartsHandshake() && available >= MiravaSimMessage::kHeaderSize &&
            AllZero(m_raw.data() + used, MiravaSimMessage::kHeaderSize)) {
            if (available < kZeroBlock)
                break;
            if (AllZero(m_raw.data() + used, kZeroBlock)) {
                EndSecure();
                m_machine.OnHandshake();
                m_handshake.emplace();
                continue;
            }
        }
        const size_t need = m_machine.UnitLength(m_plain);
        if (m_plain.size() < need) {
            const size_t take = std::min(need - m_plain.size(), m_raw.size() - used);
            if (take == 0)
                break;
            const size_t at = m_plain.size();
            m_plain.insert(m_plain.end(), m_raw.begin() + static_cast<long>(used),
                           m_raw.begin() + static_cast<long>(used + take));
            used += take;
            if (m_readStream)
                m_readStream->Apply(m_plain.data() + at, take);
            continue;
        }
        MiravaSimMachine::Bytes unit(m_plain.begin(), m_plain.begin() + static_cast<long>(need));
        m_plain.erase(m_plain.begin(), m_plain.begin() + static_cast<long>(need));
        m_machine.Take(unit);
    }
    m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<long>(used));
}

void MiravaSimLink::EndSecure()
{
    m_secure = false;
    m_readStream.reset();
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_writeStream.reset();
}

bool MiravaSimLink::Send(const MiravaSimMachine::Bytes& answer)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writeStream)
        return m_line->WriteAll(answer.data(), answer.size());
    MiravaSimMachine::Bytes frame = answer;
    if (frame.size() >= MiravaSimMessage::kHeaderSize)
        MiravaSimMessage::PutLe32(frame.data() + 4, static_cast<uint32_t>(frame.size() - MiravaSimMessage::kHeaderSize));
    m_writeStream->Apply(frame.data(), frame.size());
    return m_line->WriteAll(frame.data(), frame.size());
}

bool MiravaSimLink::SendZeros(size_t count)
{
    const std::vector<uint8_t> zeros(count, 0);
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_line->WriteAll(zeros.data(), zeros.size());
}

bool MiravaSimLink::AskForHandshake()
{
    const bool secure = m_secure;
    if (secure && m_plainAfterZeroBlock)
        EndSecure();
    return SendZeros(secure ? MiravaSimMessage::kHeaderSize : kZeroBlock);
}
