/*
 * The constructor starts the sending thread at once; m_thread is declared last, so every other
 * member is ready before Run touches it. Begin, ResumeFrom and Cancel change the state under the
 * mutex and bump the generation. Run builds one packet under the lock, sends it unlocked, and
 * advances the position only if the generation is unchanged. A send in flight during a resume or
 * cancel therefore never moves the new position.
 */
#include "GetSender.h"

#include "TransferFaults.h"

GetSender::GetSender(std::shared_ptr<TransferFaults> faults, Send send)
    : m_faults(std::move(faults)), m_send(std::move(send)), m_thread([this] { Run(); })
{
}

GetSender::~GetSender() { Stop(); }

void GetSender::Begin(std::vector<uint8_t> transfer, size_t headerLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfer = std::move(transfer);
    m_headerLength = headerLength;
    m_position = 0;
    m_running = true;
    ++m_generation;
    m_wake.notify_all();
}

void GetSender::ResumeFrom(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A resume is ignored when no transfer was begun or after a cancel.
    if (m_transfer.empty() && m_headerLength == 0)
        return;
    // An offset past the end is clamped to the transfer's size.
    m_position = std::min<size_t>(offset, m_transfer.size());
    m_running = true;
    ++m_generation;
    m_wake.notify_all();
}

void GetSender::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_transfer.clear();
    m_headerLength = 0;
    // No notify is needed: the thread only waits for running to become true.
    ++m_generation;
}

void GetSender::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void GetSender::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_running; });
        if (m_stopping)
            return;
        // One packet per turn: a resume or cancel arriving meanwhile takes effect at the next one.
        const Packet64::Bytes packet = Packet64::TransferPacket(m_transfer, m_headerLength, m_position);
        // Packet numbers count from 1 in steps of kMaxDataPayload: position 2*kMaxDataPayload is
        // packet 3.
        const int number = static_cast<int>(m_position / Packet64::kMaxDataPayload) + 1;
        const uint64_t generation = m_generation;
        const bool last = !(packet[0] & Packet64::kMore);
        lock.unlock();
        bool sent = true;
        // A dropped packet counts as sent, so the position still advances past it.
        if (!m_faults->TakeDrop(number)) {
            sent = m_send(packet);
            if (sent && m_faults->TakeRepeat(number))
                sent = m_send(packet);
        }
        lock.lock();
        if (generation != m_generation)
            continue;
        if (!sent || last) {
            m_running = false;
            continue;
        }
        // Reached only after a successful, non-final send with no intervening change.
        m_position += (packet[0] & Packet64::kCountMask) - 4u;
    }
}
