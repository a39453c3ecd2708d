/*
 * Finds the first FTDI converter, opens it by serial number, configures its line and then moves
 * bytes through a shared handle. ConnectToVexa retries the open, freeing the converter from the
 * kernel driver between attempts, and publishes the handle only after ConfigureFtdiDevice
 * succeeds. Read, Write and Drain each take their own copy of the handle under the mutex and loop
 * while the connected flag holds, so DisconnectFromVexa can clear the flag and drop its reference
 * while they finish.
 */
#include "shared/transport/FtdUSB.h"

#include "platform/DeviceFileProbe.h"
#include "platform/FtdiLibrary.h"
#include "platform/KernelDriverControl.h"
#include "platform/Platform.h"
#include "platform/SerialPortLookup.h"
#include "platform/Sleeper.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace std::chrono_literals;

constexpr unsigned long kStartRate = 38400;
constexpr unsigned long kClock = 3000000;
constexpr auto kConfiguredReadTimeout = 10000ms;
constexpr auto kWriteTimeout = 1000ms;
constexpr auto kOpenPause = 250ms;
constexpr int kDrainPiece = 256;

}  // namespace

FtdUSB::FtdUSB() = default;

FtdUSB::~FtdUSB()
{
    DisconnectFromVexa();
}

// Example: 9600 gives 3,000,000 / 9600 = 312 (0x138) with a remainder, so 0x8138; 3,000,000 itself
// gives 1 with no remainder. A zero rate returns 0 rather than dividing by zero.
uint32_t FtdUSB::DivisorFor(unsigned long baudRate)
{
    if (baudRate == 0)
        return 0;
    uint32_t divisor = static_cast<uint32_t>((kClock / baudRate) & 0xFFFF);
    if (kClock % baudRate != 0)
        divisor |= 0x8000;
    return divisor & 0xFFFF;
}

// A copy of the pointer, so a transfer keeps the converter open even if a disconnect empties
// m_handle meanwhile.
std::shared_ptr<FtdiHandle> FtdUSB::Handle() const
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_handle;
}

bool FtdUSB::ConnectToVexa(unsigned long baudRate)
{
    // Already connected: the rate given here is ignored.
    if (m_connected)
        return true;
    auto library = Platform::Get<FtdiLibrary>();
    if (!library)
        return false;
    const auto first = library->DeviceAt(0);
    // The serial number of the first listed converter, cut to 63 characters; empty when none is
    // listed.
    const std::string serialNumber = first ? first->serialNumber.substr(0, kListBufferSize - 1) : std::string();

    std::unique_ptr<FtdiHandle> opened;
    for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
        opened = library->OpenBySerial(serialNumber);
        if (opened)
            break;
        // A failed open may mean the kernel driver holds the converter; release it and pause
        // before the next of the 20 attempts.
        ReleaseKernelDriver();
        ProtocolSleep(kOpenPause);
    }
    if (!opened)
        return false;
    if (!ConfigureFtdiDevice(*opened, baudRate))
        return false;  // destroying the handle closes the converter
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        // The handle is stored before the flag is raised, so a transfer that sees connected also
        // finds the handle.
        m_handle = std::move(opened);
    }
    m_connected = true;
    return true;
}

bool FtdUSB::ChangeBaudRate(unsigned long baudRate)
{
    auto handle = Handle();
    return m_connected && handle && ConfigureFtdiDevice(*handle, baudRate);
}

void FtdUSB::ReleaseKernelDriver()
{
    if (!KernelDriverHoldsConverter())
        return;
    auto control = Platform::Get<KernelDriverControl>();
    // m_kextUnloaded records only a successful unload, and that is what makes DisconnectFromVexa
    // load the driver again.
    if (control && control->InstallTool())
        m_kextUnloaded = control->UnloadDriver();
}

bool FtdUSB::ConfigureFtdiDevice(FtdiHandle& handle, unsigned long baudRate)
{
    if (!handle.SetBaudRate(kStartRate))
        return false;
    // The divisor sets the real rate; the chip keeps the start rate when it is refused.
    handle.SetDivisor(DivisorFor(baudRate));
    if (!handle.SetFlowControlNone())
        return false;
    if (!handle.SetLine8N1())
        return false;
    if (!handle.SetTimeouts(kConfiguredReadTimeout, kWriteTimeout))
        return false;
    // The converter now holds the 10 s read time-out; Read compares against this value to skip
    // needless SetTimeouts calls.
    m_readTimeout = kConfiguredReadTimeout.count();
    // Reached only when every checked step succeeded.
    m_baudRate = baudRate;
    return true;
}

bool FtdUSB::KernelDriverHoldsConverter()
{
    auto lookup = Platform::Get<SerialPortLookup>();
    auto probe = Platform::Get<DeviceFileProbe>();
    if (!lookup || !probe)
        return false;
    // Only the product id is compared: any converter of that product held by the kernel counts.
    const auto ports = lookup->FindSerialPorts(kConverterProduct);
    // Only the first port found is checked; it counts when it has a device path that can be
    // opened.
    return !ports.empty() && !ports.front().devnode.empty() && probe->CanOpen(ports.front().devnode);
}

bool FtdUSB::DisconnectFromVexa()
{
    std::shared_ptr<FtdiHandle> handle;
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        handle.swap(m_handle);
    }
    // Transfers on other threads stop at their next step; the last of them closes the converter.
    m_connected = false;
    handle.reset();
    if (m_kextUnloaded) {
        if (auto control = Platform::Get<KernelDriverControl>())
            control->LoadDriver();
    }
    return true;
}

bool FtdUSB::EnumerateVexas(char* description)
{
    auto library = Platform::Get<FtdiLibrary>();
    if (!library || description == nullptr || library->CountDevices() <= 0)
        return false;
    const auto first = library->DeviceAt(0);
    if (!first)
        return false;
    const size_t length = std::min(first->description.size(), static_cast<size_t>(kListBufferSize - 1));
    std::memcpy(description, first->description.data(), length);
    description[length] = '\0';
    return true;
}

bool FtdUSB::IsVexaAttached()
{
    char description[kListBufferSize];
    return EnumerateVexas(description);
}

int FtdUSB::ReadInto(FtdiHandle& handle, unsigned char* buffer, int length)
{
    int received = 0;
    // Each handle read waits up to the converter's read time-out; a count of 0 or less ends the
    // loop with what has arrived so far.
    while (received < length && m_connected) {
        const int count = handle.Read(buffer + received, length - received);
        if (count <= 0)
            break;
        received += std::min(count, length - received);
    }
    return received;
}

int FtdUSB::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    auto handle = Handle();
    if (!m_connected || !handle || buffer == nullptr || length <= 0)
        return 0;
    // exchange stores the new time-out and returns the old one, so two 500 ms reads in a row
    // reconfigure the converter only once.
    if (m_readTimeout.exchange(timeout.count()) != timeout.count())
        handle->SetTimeouts(timeout, kWriteTimeout);
    return ReadInto(*handle, buffer, length);
}

int FtdUSB::Write(const unsigned char* data, int length)
{
    auto handle = Handle();
    if (!handle || data == nullptr)
        return 0;
    int written = 0;
    while (written < length && m_connected) {
        const int count = handle->Write(data + written, length - written);
        if (count <= 0)
            break;
        written += std::min(count, length - written);
    }
    return written;
}

int FtdUSB::Drain(int mostBytes)
{
    auto handle = Handle();
    if (!handle)
        return 0;
    unsigned char discard[kDrainPiece];
    int drained = 0;
    // The bytes are waiting already, so no read here waits for its time-out.
    while (m_connected && drained < mostBytes) {
        const int waiting = handle->ReceiveQueueCount();
        if (waiting <= 0)
            break;
        // Example: 1000 bytes waiting with mostBytes 300 reads 256, then 44.
        const int count = ReadInto(*handle, discard, std::min({waiting, kDrainPiece, mostBytes - drained}));
        if (count == 0)
            break;
        drained += count;
    }
    return drained;
}
