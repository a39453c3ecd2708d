#pragma once

#include <chrono>

// A read time-out as a USB serial line holds it: below 100 ms a read does not
// wait; from 100 ms up it waits for the next bytes in whole tenths of a second (at least one), kept
// in one byte, so that long waits are clamped at 255 tenths instead of wrapping to a short one.
class SerialReadTimeout {
public:
    static constexpr int kShortestWaitMs = 100;
    static constexpr int kMostTenths = 255;

    explicit SerialReadTimeout(int milliseconds);

    // 0 when a read does not wait.
    int Tenths() const { return m_tenths; }
    std::chrono::milliseconds Wait() const { return std::chrono::milliseconds(m_tenths * 100); }

private:
    int m_tenths;
};
