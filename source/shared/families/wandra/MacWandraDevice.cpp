/*
 * Gives WandraDevice its byte operations through a WandraTransport made on each OpenDevice. The
 * read time-out and secure state are stored on the device, applied to whichever transport exists,
 * and applied again to each new transport before it opens.
 */
#include "shared/families/wandra/MacWandraDevice.h"

#include "shared/families/wandra/WandraHandshakeRunner.h"
#include "shared/families/wandra/WandraTransport.h"

MacWandraDevice::MacWandraDevice(const char* deviceId, const DriverServices& services)
    : WandraDevice(deviceId, services)
{
    m_runHandshake = MakeWandraHandshakeRunner(m_services, m_crypto);
}

MacWandraDevice::~MacWandraDevice()
{
    Close();
}

int MacWandraDevice::WriteBuffer(unsigned char* data, int length)
{
    // Before the first OpenDevice there is no transport, and every transfer returns 0.
    return m_transport ? m_transport->WriteBuffer(data, length) : 0;
}

int MacWandraDevice::ReadBuffer(unsigned char* data, int length)
{
    return m_transport ? m_transport->ReadBuffer(data, length) : 0;
}

int MacWandraDevice::WaitForReport(unsigned char* data, int length)
{
    return m_transport ? m_transport->WaitForReport(data, length) : 0;
}

int MacWandraDevice::WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return m_transport ? m_transport->WriteReadBuffer(out, outLength, in, inLength) : 0;
}

bool MacWandraDevice::OpenDevice()
{
    // A fresh transport replaces the last one, so the CDC or HID mode set since then is used.
    m_transport = std::make_unique<WandraTransport>(m_useCDC);
    m_transport->SetReadTimeout(m_readTimeout);
    m_transport->SetSecure(m_secure ? m_crypto : nullptr);
    return m_transport->Open();
}

void MacWandraDevice::CloseDevice()
{
    if (m_transport)
        m_transport->Close();
}

void MacWandraDevice::SetReadTimeout(int milliseconds)
{
    m_readTimeout = milliseconds;
    if (m_transport)
        m_transport->SetReadTimeout(milliseconds);
}

void MacWandraDevice::SecureLinkChanged()
{
    if (m_transport)
        m_transport->SetSecure(m_secure ? m_crypto : nullptr);
}
