#pragma once

#include "shared/common/GuardedThread.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraReadQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The two threads that bring an HID unit's 64-byte packets in. The read thread waits for each
// input report and queues it, so that an idle unit costs no wake-ups; the receive thread hands the
// queued packets to the driver. While a get runs the receive thread waits with a limit, so that a
// unit gone silent is noticed; a discard drops what is queued before the driver hears it is over.
class PacketReceiver {
public:
    // The driver's side: its transport's wait and what it does with what comes (or does not).
    class Handler {
    public:
        virtual ~Handler() = default;
        // Waits for the next input report until one comes or the unit closes (0 then).
        virtual int WaitForReport(unsigned char* data, int length) = 0;
        // A get is running: its packets are awaited with a limit.
        virtual bool AwaitsGetPackets() const = 0;
        virtual void Receive(const WandraPacket& packet) = 0;
        // The running get sent nothing for the silence's length.
        virtual void GetWentSilent() = 0;
        // What was queued when the discard began is gone.
        virtual void DiscardEnded() = 0;
    };

    // A get that receives nothing this long is silent; even with protocol time scaled down, the
    // unit gets the shortest silence to answer.
    static constexpr std::chrono::milliseconds kGetSilence{2000};
    static constexpr std::chrono::milliseconds kShortestGetSilence{1000};

    explicit PacketReceiver(Handler& handler) : m_handler(handler) {}
    PacketReceiver(const PacketReceiver&) = delete;
    PacketReceiver& operator=(const PacketReceiver&) = delete;

    void Start();
    // Ends both loops; a read that waits in the transport ends when the transport closes.
    void Halt();
    // After Halt and the transport's close.
    void Join();

    // Drops what was received and not taken yet.
    void Clear();
    // Makes the receive thread choose its wait anew (a get began, or a discard).
    void Wake();
    // From now the receive thread takes what is queued without waiting; once the queue is empty
    // the discard ends and the driver is told.
    void StartDiscard();
    // Ends a discard without telling the driver.
    void EndDiscard();
    bool Discarding() const { return m_discarding; }

private:
    void ReadThread();
    void ReceiveThread();

    Handler& m_handler;
    WandraReadQueue m_queue;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_discarding{false};
    // Ends the read thread's pause after a failed read as soon as the receiver halts.
    std::mutex m_haltMutex;
    std::condition_variable m_halted;
    GuardedThread m_readThread;
    GuardedThread m_receiveThread;
};
