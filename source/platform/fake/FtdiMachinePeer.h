#pragma once

#include <cstddef>

// The machine behind a simulated FTDI converter. The fake converter calls it on the host's thread,
// never while holding a lock of its own, so the peer may answer at once through
// FakeFtdiDevice::SendToHost.
class FtdiMachinePeer {
public:
    virtual ~FtdiMachinePeer() = default;

    virtual void HostOpened() {}
    virtual void HostClosed() {}
    // Bytes the host wrote, in order, as the host's write calls delivered them.
    virtual void BytesFromHost(const unsigned char* data, size_t length) = 0;
};
