// The 64-byte HID packets of the handheld designer and of the print-and-cut machine's HID unit, as
// the packet receiver's threads hand them to the driver: answers to command words and the parser's
// version request, and a whole file get (offsets, header, resend requests, "error" answers). Bit 0
// of the first input byte picks the machine, the next bits the operation; the rest is the machine's
// answers, one per write (MachineScript), each cut into input reports. Once the driver has taken
// every report the machine closes. Client messages never exceed a packet.
#include "FuzzCheck.h"
#include "MachineScript.h"
#include "ScriptedReports.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/miravahid/MiravaHidDevice.h"
#include "shared/families/wandra/WandraDevice.h"
#include "shared/families/wandra/WandraPacket.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// What both machines' units do: each write is answered with the next answer of the script.
struct ScriptedUnit {
    std::shared_ptr<MachineScript> script;
    ScriptedReports reports;

    int Write(int length)
    {
        reports.Queue(script->Next(), WandraPacket::kSize);
        return length;
    }
};

class FuzzedMiravaHid : public MiravaHidDevice {
public:
    explicit FuzzedMiravaHid(ScriptedUnit& unit) : MiravaHidDevice("usb\\vid_20d3&pid_0007"), m_unit(unit) {}
    ~FuzzedMiravaHid() override { Close(); }

    int WriteBuffer(unsigned char*, int length) override { return m_unit.Write(length); }
    int WaitForReport(unsigned char* data, int length) override { return m_unit.reports.Take(data, length); }
    bool OpenDevice() override
    {
        m_unit.reports.Open();
        return true;
    }
    void CloseDevice() override { m_unit.reports.Close(); }

private:
    ScriptedUnit& m_unit;
};

class FuzzedWandraHid : public WandraDevice {
public:
    explicit FuzzedWandraHid(ScriptedUnit& unit) : WandraDevice("usb\\vid_20d3&pid_0001", DriverServices{}), m_unit(unit)
    {
    }
    ~FuzzedWandraHid() override { Close(); }

    int WriteBuffer(unsigned char*, int length) override { return m_unit.Write(length); }
    // Every answer of an HID unit comes through the read thread.
    int ReadBuffer(unsigned char*, int) override { return 0; }
    int WriteReadBuffer(unsigned char*, int outLength, unsigned char*, int) override
    {
        m_unit.Write(outLength);
        return 0;
    }
    int WaitForReport(unsigned char* data, int length) override { return m_unit.reports.Take(data, length); }
    bool OpenDevice() override
    {
        m_unit.reports.Open();
        return true;
    }
    void CloseDevice() override { m_unit.reports.Close(); }
    void SetReadTimeout(int) override {}

private:
    ScriptedUnit& m_unit;
};

struct Rig {
    const std::string getPath = "/tmp/zerith-fuzz-hid-get-" + std::to_string(::getpid());

    Rig() { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0)); }
};

Bytes Message(const std::string& text)
{
    Bytes message{static_cast<unsigned char>(text.size())};
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    const unsigned char selector = data[0];
    ScriptedUnit unit;
    unit.script = std::make_shared<MachineScript>(data + 1, size - 1);

    std::shared_ptr<Device> device;
    if (selector & 1)
        device = std::make_shared<FuzzedWandraHid>(unit);
    else
        device = std::make_shared<FuzzedMiravaHid>(unit);
    device->m_dataReadSignal.connect([](std::shared_ptr<Device>, int, unsigned char*, int length) {
        Check(length >= 0 && length <= WandraPacket::kSize);
    });
    Check(device->Open());

    Bytes message;
    switch ((selector >> 1) % 3) {
    case 0:
        message = Message("hello");
        break;
    case 1:
        message = Message("OpenParser");
        break;
    default:
        message = Message("get design.svg\n" + rig.getPath);
        break;
    }
    device->ProcessMessage(message.data(), static_cast<int>(message.size()));
    unit.reports.WaitUntilTaken();
    device->Close();
    device->m_dataReadSignal.disconnect_all_slots();
    return 0;
}
