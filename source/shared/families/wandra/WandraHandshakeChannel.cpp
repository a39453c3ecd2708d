/*
 * Forwards each call of the handshake channel to the WandraDevice it wraps, so the handshake's
 * bytes go through the device's locked send, receive and exchange, and its secure flag goes
 * through SetSecureLink.
 */
#include "shared/families/wandra/WandraHandshakeChannel.h"

#include "shared/families/wandra/WandraDevice.h"

int WandraHandshakeChannel::Write(const unsigned char* data, int length)
{
    return m_device.SendBytes(data, length);
}

int WandraHandshakeChannel::Read(unsigned char* buffer, int length)
{
    return m_device.ReceiveBytes(buffer, length);
}

int WandraHandshakeChannel::WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return m_device.ExchangeBytes(out, outLength, in, inLength);
}

bool WandraHandshakeChannel::IsOpen() const
{
    return m_device.GetOpened();
}

void WandraHandshakeChannel::SetSecure(bool secure)
{
    m_device.SetSecureLink(secure);
}
