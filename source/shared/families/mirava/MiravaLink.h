#pragma once

#include <memory>

class Crypto;

// One way of reaching a print-and-cut machine: its USB serial port, or its two Wi-Fi connections.
// The protocol above speaks through this interface only. While a cipher is set every transfer is
// framed with the link's CTR cipher: writes in encrypted pieces of at most 256 bytes, reads as an
// 8-byte encrypted header whose bytes 4 to 7 count the bytes that follow.
//
// A link takes one operation at a time from any thread; keeping a command and its answer together
// is the caller's job.
class MiravaLink {
public:
    // A read answered with a block of zero bytes.
    static constexpr int kZeroBlock = -6;

    virtual ~MiravaLink() = default;

    // The bytes written; 0 when nothing went.
    virtual int Write(const unsigned char* data, int length) = 0;
    // The bytes read (a secure read: the decrypted header and what follows it); 0 when nothing came
    // in time or the answer was refused; kZeroBlock when the machine answered with zeros.
    virtual int Read(unsigned char* data, int length) = 0;
    // Writes when outLength is above 0; a failed write's result when it failed, else the read's.
    virtual int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) = 0;
    // WriteRead for an answer that is a machine message: a plain read ends once the header and the
    // bytes it counts have come, instead of waiting out the read time-out for more. Secure reads
    // always end so. A link that cannot tell does the plain WriteRead.
    virtual int WriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength)
    {
        return WriteRead(out, outLength, in, inLength);
    }
    // How long a read waits for the machine (nominal protocol milliseconds).
    virtual void SetReadTimeout(int milliseconds) = 0;
    // The cipher of a secure link; null makes the link plain.
    virtual void SetSecure(std::shared_ptr<Crypto> crypto) = 0;
    virtual bool IsOpen() const = 0;
    // Ends the link; an operation waiting on another thread ends at once.
    virtual void Close() = 0;
};
