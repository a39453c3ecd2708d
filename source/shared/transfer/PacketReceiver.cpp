/*
 * Runs a read thread and a receive thread around one queue. The read thread waits in the transport
 * and queues each packet that has bits set. The receive thread picks its wait from the discard and
 * get state, then hands packets to the handler. Start sets the running flag before either thread
 * starts, and Halt clears it and wakes both waits.
 */
#include "shared/transfer/PacketReceiver.h"

#include "platform/Sleeper.h"

#include <algorithm>

namespace {

// A failed read is retried after this pause (the transport may be gone before the close comes),
// never in a tight loop.
constexpr std::chrono::milliseconds kFailedReadPause{100};

}  // namespace

void PacketReceiver::Start()
{
    m_running = true;
    m_readThread.Start([this] { ReadThread(); });
    m_receiveThread.Start([this] { ReceiveThread(); });
}

void PacketReceiver::Halt()
{
    {
        std::lock_guard<std::mutex> lock(m_haltMutex);
        // Cleared under the mutex so the read thread cannot test the flag and then sleep through
        // the notify.
        m_running = false;
    }
    m_halted.notify_all();
    m_queue.Wake();
}

void PacketReceiver::Join()
{
    m_readThread.Join();
    m_receiveThread.Join();
}

void PacketReceiver::Clear()
{
    m_queue.Clear();
}

void PacketReceiver::Wake()
{
    m_queue.Wake();
}

void PacketReceiver::StartDiscard()
{
    m_discarding = true;
}

void PacketReceiver::EndDiscard()
{
    m_discarding = false;
}

void PacketReceiver::ReadThread()
{
    while (m_running) {
        WandraPacket packet;
        if (m_handler.WaitForReport(packet.Data(), WandraPacket::kSize) <= 0) {
            std::unique_lock<std::mutex> lock(m_haltMutex);
            m_halted.wait_for(lock, kFailedReadPause, [this] { return !m_running; });
            continue;
        }
        // A packet whose CountBits() is 0 is dropped.
        if (packet.CountBits() != 0)
            m_queue.Push(packet);
    }
}

void PacketReceiver::ReceiveThread()
{
    while (m_running) {
        std::optional<WandraPacket> packet;
        bool silent = false;
        if (m_discarding)
            packet = m_queue.TryTake();
        else if (m_handler.AwaitsGetPackets())
            packet = m_queue.WaitTakeFor(std::max<std::chrono::microseconds>(ProtocolTime(kGetSilence), kShortestGetSilence), silent);
        else
            packet = m_queue.WaitTake();
        if (!packet) {
            // exchange both tests and ends the discard, so DiscardEnded comes once per discard,
            // when TryTake finds the queue empty.
            if (m_discarding.exchange(false))
                m_handler.DiscardEnded();
            else if (silent && m_running)
                m_handler.GetWentSilent();
            continue;
        }
        m_handler.Receive(*packet);
    }
}
