#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/DriverServices.h"
#include "shared/devices/capabilities/TransportSetup.h"

#include <atomic>
#include <memory>

class Crypto;

// The driver of the handheld designer: command words, pass-through packets, file put and get,
// the device's parser, and the secure link. The transport is supplied by the derived class
// (MacWandraDevice): a USB CDC serial line or USB HID reports.
class WandraDevice : public Device, public TransportSetup {
public:
    WandraDevice(const char* deviceId, const DriverServices& services);
    ~WandraDevice() override;

    void SetUseCDCMode(bool useCDC) override { m_useCDC = useCDC; }
    bool GetUseCDCMode() const { return m_useCDC; }
    bool GetSecure() const { return m_secure; }

    // The transport, supplied by the derived class. Each returns the bytes moved, 0 when nothing
    // moved, and for reads -6 when the device answered with a block of zeros.
    virtual int WriteBuffer(unsigned char* data, int length) = 0;
    virtual int ReadBuffer(unsigned char* data, int length) = 0;
    virtual int WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength) = 0;
    virtual bool OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    virtual void SetReadTimeout(int milliseconds) = 0;

protected:
    std::atomic<bool> m_useCDC{false};
    // The link is encrypted (CDC mode only): the transport frames every transfer with the CTR cipher.
    std::atomic<bool> m_secure{false};
    // The link's cipher state after the handshake; the transport encrypts and decrypts with it.
    std::shared_ptr<Crypto> m_crypto;
    const DriverServices m_services;
};
