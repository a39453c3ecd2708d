#pragma once

#include "shared/families/wandra/WandraDevice.h"

#include "ScriptedWrites.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A handheld designer in memory, scripted by each test. It records every packet written and plays
// the device's side through a responder called for each write. A CDC unit's answers form one byte
// stream and a read with nothing waiting returns 0 at once (its time-out); an HID unit's answers
// are reports, and a read waits for one until the unit closes, like the read thread's long read.
class ScriptedWandra : public WandraDevice, public ScriptedWrites<ScriptedWandra> {
public:
    using Bytes = std::vector<unsigned char>;

    explicit ScriptedWandra(bool cdc);
    ~ScriptedWandra() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int ReadBuffer(unsigned char* data, int length) override;
    int WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    int WaitForReport(unsigned char* data, int length) override;
    bool OpenDevice() override;
    void CloseDevice() override;
    void SetReadTimeout(int milliseconds) override;

    void SetHandshakeRunner(HandshakeRunner runner) { m_runHandshake = std::move(runner); }
    // The unit's answer: a report in HID mode, bytes of the stream in CDC mode.
    void Feed(const Bytes& bytes);
    // An HID unit's direct answer to a write-and-read.
    void FeedExchangeReply(const Bytes& bytes);
    // Answers every CDC read with this packet, without end.
    void AnswerEndlessly(const Bytes& packet);
    void SetOpenResult(bool result) { m_openResult = result; }

    int Opens() const { return m_opens; }
    int Closes() const { return m_closes; }
    // Transport calls in progress when CloseDevice came (the HID read thread's waiting read aside).
    int CallsAtClose() const { return m_callsAtClose; }
    std::vector<int> ReadTimeouts() const;
    // Reads made while the link was plain.
    int PlainReads() const { return m_plainReads; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Bytes> m_input;
    std::deque<Bytes> m_exchangeReplies;
    Bytes m_endless;
    std::vector<int> m_readTimeouts;
    bool m_open = false;
    bool m_openResult = true;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
    std::atomic<int> m_callsInProgress{0};
    std::atomic<int> m_callsAtClose{-1};
    std::atomic<int> m_plainReads{0};
};
