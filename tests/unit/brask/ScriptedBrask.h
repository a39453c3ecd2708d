#pragma once

#include "shared/devices/DriverServices.h"
#include "shared/families/brask/BraskDevice.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A second-generation cutter in memory, scripted by each test. It records every write and plays
// the machine's side through a responder called for each write (on the writing thread). Each read
// takes the next answer the machine gave: its bytes (the result is their count) or a bare result
// such as kRestartHandshake; a read with nothing waiting returns 0 at once. The serial unit and the
// boot loader's HID unit are present or not as the test says; a link to a unit that left is dead.
class ScriptedBrask : public BraskDevice {
public:
    using Bytes = std::vector<unsigned char>;
    using Responder = std::function<void(ScriptedBrask& machine, const Bytes& written)>;

    explicit ScriptedBrask(const DriverServices& services = {});
    ~ScriptedBrask() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int ReadBuffer(unsigned char* buffer, int length) override;
    void SetReadTimeout(int milliseconds) override;

    void SetResponder(Responder responder);
    void Feed(const Bytes& reply);
    void FeedResult(int result);
    // Every read finds this answer, without end (a chattering machine).
    void AnswerEndlessly(const Bytes& reply);
    void SetUnits(bool serialPresent, bool bootLoaderPresent);
    // Each read takes this long (real time), so that transfers on two threads would overlap.
    void SetReadDelay(std::chrono::microseconds delay) { m_readDelay = delay; }

    std::vector<Bytes> Writes() const;
    // Waits until the writes satisfy the condition; false after ten seconds.
    bool WaitForWrites(const std::function<bool(const std::vector<Bytes>&)>& condition) const;
    std::vector<int> ReadLengths() const;
    std::vector<int> ReadTimeouts() const;
    int Opens() const;

protected:
    bool OpenLink() override;
    void ReleaseLink() override;
    void InterruptLink() override {}
    bool LinkAlive() const override;

private:
    struct Answer {
        Bytes bytes;
        int result = 0;
    };
    bool UnitPresent(bool hid) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Responder m_responder;
    std::deque<Answer> m_answers;
    bool m_endless = false;
    Answer m_endlessAnswer;
    std::vector<Bytes> m_writes;
    std::vector<int> m_readLengths;
    std::vector<int> m_readTimeouts;
    bool m_serialPresent = true;
    bool m_bootLoaderPresent = false;
    bool m_linkOpen = false;
    bool m_linkHid = false;
    int m_opens = 0;
    std::chrono::microseconds m_readDelay{0};
};
