#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A print-and-cut machine in memory, reached through ScriptedMiravaLink objects (one per opening).
// Each write is recorded and handed to the test's responder, whose answers are queued; each read
// takes the next answer. With nothing queued a read returns 0 at once (its time-out), or, for a
// silent machine, waits until an answer comes or the link closes.
//
// It also watches what the bridge must never do: start a write on one thread while the answer to
// another thread's command is still unread, or let go of a link while an operation is inside it.
class ScriptedMiravaMachine {
public:
    using Bytes = std::vector<unsigned char>;
    // An answer for one read: its bytes, or the zero block (-6).
    struct Answer {
        Bytes bytes;
        bool zeros = false;
    };
    using Responder = std::function<std::vector<Answer>(const Bytes& written)>;
    struct Write {
        Bytes bytes;
        std::thread::id thread;
        std::string link;  // the name of the link it went over
    };

    static Answer Of(Bytes bytes) { return Answer{std::move(bytes), false}; }
    static Answer Zeros() { return Answer{{}, true}; }
    // A machine answer: code, count of what follows, the status, then the text.
    static Bytes StatusAnswer(uint32_t code, int32_t status, const std::string& text = {});
    static uint32_t CodeOf(const Bytes& written);

    void SetResponder(Responder responder);
    void SetSilentReadsWait(bool wait) { m_silentReadsWait = wait; }
    // Each write and each read takes this long: widens the window in which another thread could cut in.
    void SetTransferDelay(std::chrono::microseconds delay) { m_transferDelay = delay; }
    void SetWritesFail(bool fail) { m_writesFail = fail; }
    void Queue(const Answer& answer);

    std::vector<Write> Writes() const;
    std::vector<uint32_t> Codes() const;
    void ClearWrites();
    // Waits until the writes satisfy the condition; false after five seconds.
    bool WaitForWrites(const std::function<bool(const std::vector<Write>&)>& condition) const;
    std::vector<int> ReadTimeouts() const;
    int Interleavings() const { return m_interleavings; }
    int ReleasedWhileBusy() const { return m_releasedWhileBusy; }
    int Reads() const { return m_reads; }

    // The link's side.
    int LinkWrite(const std::string& link, const unsigned char* data, int length);
    int LinkRead(unsigned char* data, int length, const std::atomic<bool>& closed);
    void LinkTimeout(int milliseconds);
    void LinkClosed();
    void LinkReleased(int operationsInside);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Responder m_responder;
    std::deque<Answer> m_answers;
    std::vector<Write> m_writes;
    std::vector<int> m_timeouts;
    // The thread whose command's answer is still queued.
    std::optional<std::thread::id> m_awaitingReader;
    std::atomic<bool> m_silentReadsWait{false};
    std::atomic<bool> m_writesFail{false};
    std::chrono::microseconds m_transferDelay{0};
    std::atomic<int> m_interleavings{0};
    std::atomic<int> m_releasedWhileBusy{0};
    std::atomic<int> m_reads{0};
};
