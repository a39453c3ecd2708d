#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class ByteTransport;
class Crypto;
class WandraLinkFraming;

// The handheld designer's transport: the unit's USB CDC serial line (vendor 0x20D3, product
// 0x000C), or its USB HID reports (product 1). While the link is secure, CDC transfers are framed
// with the CTR cipher: writes in encrypted pieces of at most 256 bytes, reads as an 8-byte
// encrypted header whose bytes 4 to 7 count the bytes that follow. HID transfers are never
// encrypted.
class WandraTransport {
public:
    static constexpr int kVendorId = 0x20D3;
    static constexpr int kCdcProductId = 0x000C;
    static constexpr int kHidProductId = 0x0001;
    static constexpr int kReportSize = 64;
    static constexpr std::chrono::milliseconds kNoReadLimit{-1};

    explicit WandraTransport(bool useCDC);
    ~WandraTransport();
    WandraTransport(const WandraTransport&) = delete;
    WandraTransport& operator=(const WandraTransport&) = delete;

    // Opens the unit (a CDC unit's port is looked up by product id); true when open.
    bool Open();
    // Closes the port or releases the HID unit; a read waiting on another thread ends.
    void Close();
    bool IsOpen() const;

    // The cipher for secure CDC transfers; null makes the link plain.
    void SetSecure(std::shared_ptr<Crypto> crypto);

    // Each returns the bytes moved, 0 when nothing moved; reads -6 when the unit answered with a
    // block of zeros.
    int WriteBuffer(const unsigned char* data, int length);
    int ReadBuffer(unsigned char* data, int length);
    int WriteReadBuffer(const unsigned char* out, int outLength, unsigned char* in, int inLength);
    // HID: the next input report, waiting until one comes or Close; 0 in CDC mode.
    int WaitForReport(unsigned char* data, int length);
    // CDC reads wait this long for the next byte (clamped to what a serial line can hold). HID reads
    // never wait: they take a report that came already.
    void SetReadTimeout(int milliseconds);

private:
    // What one operation works with, taken under m_mutex so that a Close on another thread cannot
    // release it underneath; Close ends the link's waits, not the objects.
    struct Link {
        std::shared_ptr<ByteTransport> transport;
        // Null while plain, and while secure when no framing could be made: then nothing moves.
        std::shared_ptr<WandraLinkFraming> framing;
        bool secure = false;
        std::chrono::milliseconds readWait{0};
    };
    Link Current() const;

    bool OpenCdc();
    bool OpenHid();
    static int WriteCdc(const Link& link, const unsigned char* data, int length);
    static int ReadCdc(const Link& link, unsigned char* data, int length);

    const bool m_useCDC;
    mutable std::mutex m_mutex;
    std::shared_ptr<ByteTransport> m_transport;
    std::shared_ptr<WandraLinkFraming> m_framing;
    bool m_secure = false;
    // CDC: the wait for the next bytes, after the serial line's mapping.
    std::chrono::milliseconds m_readWait;
};
