/*
 * Plays the cutter in memory for BraskDevice tests, with one mutex guarding all scripted state.
 * SetUnits sets which units are present, and OpenLink ties the link to the unit of the current
 * mode. WriteBuffer records each write and hands it to the responder, while ReadBuffer takes the
 * answers queued by Feed, FeedResult or AnswerEndlessly. Each write notifies m_changed, which
 * WaitForWrites waits on.
 */
#include "ScriptedBrask.h"

#include <algorithm>
#include <thread>

ScriptedBrask::ScriptedBrask(const DriverServices& services) : BraskDevice("usb\\vid_20d3&pid_0009", services) {}

ScriptedBrask::~ScriptedBrask()
{
    // Closed here, while calls to the link overrides still reach ScriptedBrask; from the
    // BraskDevice destructor they would not.
    Close();
}

bool ScriptedBrask::UnitPresent(bool hid) const
{
    return hid ? m_bootLoaderPresent : m_serialPresent;
}

bool ScriptedBrask::OpenLink()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool hid = GetHidMode();
    if (!UnitPresent(hid))
        return false;
    m_linkOpen = true;
    // The link stays on the unit of the mode it was opened in, whatever the mode becomes later.
    m_linkHid = hid;
    ++m_opens;
    return true;
}

void ScriptedBrask::ReleaseLink()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_linkOpen = false;
}

bool ScriptedBrask::LinkAlive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A link whose unit was taken away by SetUnits is dead even though it was never released.
    return m_linkOpen && UnitPresent(m_linkHid);
}

int ScriptedBrask::WriteBuffer(unsigned char* data, int length)
{
    Responder responder;
    // A negative length copies nothing, since max turns it into 0.
    Bytes written(data, data + std::max(length, 0));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_linkOpen || !UnitPresent(m_linkHid) || length <= 0)
            return 0;
        m_writes.push_back(written);
        // Copied under the lock and called after the lock is released, so a responder can call
        // Feed or SetUnits, which take the same non-recursive mutex.
        responder = m_responder;
        m_changed.notify_all();
    }
    if (responder)
        responder(*this, written);
    return length;
}

int ScriptedBrask::ReadBuffer(unsigned char* buffer, int length)
{
    // Slept before taking the lock, so reads on two threads overlap instead of queueing on the
    // mutex.
    if (m_readDelay.count() > 0)
        std::this_thread::sleep_for(m_readDelay);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readLengths.push_back(length);
    // Every read length is recorded first, even for reads that return 0.
    if (!m_linkOpen || (m_answers.empty() && !m_endless))
        return 0;
    Answer answer = m_endless ? m_endlessAnswer : m_answers.front();
    if (!m_endless)
        m_answers.pop_front();
    // A prefixed read gets up to 256 bytes and any other read gets as many as it asked. The return
    // is the answer's result whatever was copied, so a FeedResult answer copies nothing and
    // returns its number.
    const size_t room = length == kPrefixedRead ? 256 : static_cast<size_t>(std::max(length, 0));
    std::copy_n(answer.bytes.begin(), std::min(answer.bytes.size(), room), buffer);
    return answer.result;
}

void ScriptedBrask::SetReadTimeout(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readTimeouts.push_back(milliseconds);
}

void ScriptedBrask::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

void ScriptedBrask::Feed(const Bytes& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back({reply, static_cast<int>(reply.size())});
}

void ScriptedBrask::FeedResult(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back({{}, result});
}

void ScriptedBrask::AnswerEndlessly(const Bytes& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endless = true;
    m_endlessAnswer = {reply, static_cast<int>(reply.size())};
}

void ScriptedBrask::SetUnits(bool serialPresent, bool bootLoaderPresent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serialPresent = serialPresent;
    m_bootLoaderPresent = bootLoaderPresent;
}

std::vector<ScriptedBrask::Bytes> ScriptedBrask::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

bool ScriptedBrask::WaitForWrites(const std::function<bool(const std::vector<Bytes>&)>& condition) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked at once and again after every write.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return condition(m_writes); });
}

std::vector<int> ScriptedBrask::ReadLengths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readLengths;
}

std::vector<int> ScriptedBrask::ReadTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readTimeouts;
}

int ScriptedBrask::Opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}
