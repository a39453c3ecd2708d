#pragma once

#include "platform/SerialLine.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A serial line in memory whose machine answers each write at once: the answerer is called with
// what was written and its bytes become the line's input. Reads never wait; a read with nothing
// waiting times out at once, as a line set to time-out 0 does.
class ScriptedSerialLine : public SerialLine {
public:
    using Bytes = std::vector<unsigned char>;
    using Answerer = std::function<Bytes(const Bytes& written)>;

    explicit ScriptedSerialLine(Answerer answerer) : m_answerer(std::move(answerer)) {}

    bool IsOpen() const override { return m_open; }
    void Close() override { m_open = false; }
    bool Configure(const SerialLineSettings&) override { return true; }
    int BaudRate() const override { return 115200; }
    void SetReadTimeout(int) override {}
    int Read(unsigned char* data, size_t length) override;
    int Write(const unsigned char* data, size_t length) override;
    int BytesWaiting() override;
    void DiscardInput() override;

private:
    const Answerer m_answerer;
    std::atomic<bool> m_open{true};
    std::mutex m_mutex;
    std::deque<unsigned char> m_input;
};
