/*
 * Adapts the print-and-cut machine's device to the handshake's channel interface: each call
 * forwards unchanged to the device's own transfer, open-state and secure-link methods, so its
 * results and failures are the device's own.
 */
#include "shared/families/mirava/MiravaHandshakeChannel.h"

#include "shared/families/mirava/MiravaDevice.h"

int MiravaHandshakeChannel::Write(const unsigned char* data, int length)
{
    return m_device.DoWrite(data, length);
}

int MiravaHandshakeChannel::Read(unsigned char* buffer, int length)
{
    return m_device.DoRead(buffer, length);
}

int MiravaHandshakeChannel::WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return m_device.DoWriteRead(out, outLength, in, inLength);
}

bool MiravaHandshakeChannel::IsOpen() const
{
    return m_device.GetOpened();
}

void MiravaHandshakeChannel::SetSecure(bool secure)
{
    m_device.SetSecureLink(secure);
}
