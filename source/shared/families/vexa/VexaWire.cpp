/*
 * Carries the serial cutter's line rules over a ByteTransport: byte-wise writes with a fixed
 * pause, fixed or count-prefixed reads, and a write-then-read that repeats while nothing comes
 * back.
 */
#include "shared/families/vexa/VexaWire.h"

#include "platform/Sleeper.h"
#include "shared/transport/ByteTransport.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBytePause = 700us;
constexpr auto kWriteReadPause = 200ms;

}  // namespace

int VexaWire::WriteByteWise(const unsigned char* data, int length)
{
    if (data == nullptr)
        return 0;
    int written = 0;
    while (written < length && m_transport.IsConnected()) {
        if (m_transport.Write(data + written, 1) <= 0)
            break;
        ++written;
        // The pause falls only between bytes: a five-byte packet waits four times, 2.8 ms in all.
        if (written < length)
            ProtocolSleep(kBytePause);
    }
    return written;
}

int VexaWire::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    if (!m_transport.IsConnected() || buffer == nullptr)
        return 0;
    if (length >= 0)
        return length == 0 ? 0 : m_transport.Read(buffer, length, timeout);
    if (length != kPrefixedRead)
        return 0;
    if (m_transport.Read(buffer, 1, timeout) != 1)
        return 0;
    // A count byte of 0 is a whole one-byte answer. A count of 3 reads up to 3 more bytes and
    // returns up to 4.
    return buffer[0] == 0 ? 1 : 1 + m_transport.Read(buffer + 1, buffer[0], timeout);
}

int VexaWire::WriteRead(const unsigned char* command, int commandLength, unsigned char* reply, int replyLength,
                        std::chrono::milliseconds timeout)
{
    int received = 0;
    for (int attempt = 0; attempt < kWriteReadAttempts && m_transport.IsConnected() && received == 0; ++attempt) {
        // A write cut short ends the attempts at once with nothing read.
        if (WriteByteWise(command, commandLength) != commandLength)
            return received;
        received = Read(reply, replyLength, timeout);
        if (received == 0 && attempt + 1 < kWriteReadAttempts)
            ProtocolSleep(kWriteReadPause);
    }
    return received;
}
