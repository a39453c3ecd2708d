/*
 * Runs the in-memory machine behind the links. Each write is recorded under m_mutex with its
 * thread and link name, then handed to the responder outside the lock, and the answers it returns
 * are queued. Each read takes the front answer. m_changed wakes readers waiting on a silent
 * machine, and callers of WaitForWrites, whenever answers, writes or a close change.
 */
#include "ScriptedMiravaMachine.h"

namespace {
// Writes the value little-endian, so 0x01020304 is appended as 04 03 02 01.
void Append32(ScriptedMiravaMachine::Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
}  // namespace

ScriptedMiravaMachine::Bytes ScriptedMiravaMachine::StatusAnswer(uint32_t code, int32_t status, const std::string& text)
{
    Bytes answer;
    Append32(answer, code);
    // The count covers the status word and the text but not the zero word before them: for the
    // text "ok" it is 6, in an answer of 18 bytes.
    Append32(answer, static_cast<uint32_t>(4 + text.size()));
    Append32(answer, 0);
    Append32(answer, static_cast<uint32_t>(status));
    answer.insert(answer.end(), text.begin(), text.end());
    return answer;
}

uint32_t ScriptedMiravaMachine::CodeOf(const Bytes& written)
{
    if (written.size() < 4)
        return 0xFFFFFFFF;
    // The top byte is widened to uint32_t before its shift, so a set high bit does not land in the
    // sign of an int.
    return written[0] | written[1] << 8 | written[2] << 16 | static_cast<uint32_t>(written[3]) << 24;
}

void ScriptedMiravaMachine::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedMiravaMachine::Queue(const Answer& answer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    m_changed.notify_all();
}

std::vector<ScriptedMiravaMachine::Write> ScriptedMiravaMachine::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<uint32_t> ScriptedMiravaMachine::Codes() const
{
    std::vector<uint32_t> codes;
    for (const auto& write : Writes())
        codes.push_back(CodeOf(write.bytes));
    return codes;
}

void ScriptedMiravaMachine::ClearWrites()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.clear();
}

bool ScriptedMiravaMachine::WaitForWrites(const std::function<bool(const std::vector<Write>&)>& condition) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition runs with m_mutex held, so it must not call any of the machine's locking
    // methods.
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return condition(m_writes); });
}

std::vector<int> ScriptedMiravaMachine::ReadTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeouts;
}

int ScriptedMiravaMachine::LinkWrite(const std::string& link, const unsigned char* data, int length)
{
    if (m_transferDelay.count() > 0)
        std::this_thread::sleep_for(m_transferDelay);
    if (m_writesFail)
        return 0;
    Bytes written(data, data + length);
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts a write made while answers to another thread's command are still queued and
        // unread.
        if (m_awaitingReader && *m_awaitingReader != std::this_thread::get_id() && !m_answers.empty())
            ++m_interleavings;
        m_writes.push_back(Write{written, std::this_thread::get_id(), link});
        // The responder is copied here and called only after the lock is released, so it may call
        // Queue or other locking methods.
        responder = m_responder;
    }
    std::vector<Answer> answers;
    if (responder)
        answers = responder(written);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& answer : answers)
            m_answers.push_back(std::move(answer));
        if (!answers.empty())
            m_awaitingReader = std::this_thread::get_id();
    }
    m_changed.notify_all();
    return length;
}

int ScriptedMiravaMachine::LinkRead(unsigned char* data, int length, const std::atomic<bool>& closed)
{
    ++m_reads;
    if (m_transferDelay.count() > 0)
        std::this_thread::sleep_for(m_transferDelay);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_silentReadsWait)
        m_changed.wait(lock, [&] { return !m_answers.empty() || closed; });
    // A close wins over queued answers: the read returns 0 and leaves the answers in the queue.
    if (m_answers.empty() || closed)
        return 0;
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    // Once the queue is empty no thread is awaited, so the next write from any thread is not
    // counted as an interleaving.
    if (m_answers.empty())
        m_awaitingReader.reset();
    if (answer.zeros)
        return -6;
    // An answer longer than the buffer is cut: 18 bytes read into 8 return 8, and the other 10 are
    // dropped rather than kept for the next read.
    const int count = std::min(length, static_cast<int>(answer.bytes.size()));
    std::copy(answer.bytes.begin(), answer.bytes.begin() + count, data);
    return count;
}

void ScriptedMiravaMachine::LinkTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeouts.push_back(milliseconds);
}

void ScriptedMiravaMachine::LinkClosed()
{
    m_changed.notify_all();
}

void ScriptedMiravaMachine::LinkReleased(int operationsInside)
{
    if (operationsInside > 0)
        ++m_releasedWhileBusy;
}
