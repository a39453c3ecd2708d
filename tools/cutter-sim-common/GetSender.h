#pragma once

#include "Packet64.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TransferFaults;

// Sends the packets of a get transfer on its own thread, so that the device keeps reading the
// bridge's resume and cancel requests while a transfer fills the line.
class GetSender {
public:
    using Send = std::function<bool(const Packet64::Bytes&)>;

    GetSender(std::shared_ptr<TransferFaults> faults, Send send);
    ~GetSender();
    GetSender(const GetSender&) = delete;
    GetSender& operator=(const GetSender&) = delete;

    // Starts a transfer, replacing any running one.
    void Begin(std::vector<uint8_t> transfer, size_t headerLength);
    // Sends again from the transfer offset (a resume request).
    void ResumeFrom(uint32_t offset);
    // Ends the running transfer.
    void Cancel();
    // Ends the thread; nothing is sent afterwards.
    void Stop();

private:
    void Run();

    const std::shared_ptr<TransferFaults> m_faults;
    const Send m_send;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_running = false;
    std::vector<uint8_t> m_transfer;
    size_t m_headerLength = 0;
    size_t m_position = 0;
    uint64_t m_generation = 0;  // changes with every begin, resume and cancel
    std::thread m_thread;
};
