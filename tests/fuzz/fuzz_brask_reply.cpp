// The second-generation cutter's driver reading what the machine answers on its USB serial line:
// the count-prefixed replies, the version answer, the handshake's start and status answers, the cut
// answer and, on a secure link, the AES envelope around each reply. The first input byte picks the
// operation (and bit 0x80 a secure link); the rest is the machine's answers, one per write
// (MachineScript). What the driver hands back must fit the buffer it was given.
#include "FuzzCheck.h"
#include "MachineScript.h"
#include "ScriptedSerialPorts.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/brask/MacBraskDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kReplyBuffer = 256;
constexpr unsigned char kCommands[] = {0x12, 0x60, 0x14, 0x30, 0xC3, 0x84, 0x22, 0x40};
constexpr int kCapacities[] = {5, 7, 16, 17, 256};

struct Rig {
    std::shared_ptr<ScriptedSerialPorts> ports = std::make_shared<ScriptedSerialPorts>(MacBraskDevice::kVendorId);

    Rig()
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
        ports->Install(ports);
    }
};

void MakeSecure(BraskDevice& device)
{
    unsigned char session[33] = {1};
    for (int i = 1; i < 33; ++i)
        session[i] = static_cast<unsigned char>(i * 13);
    device.FinishHandshake(session, sizeof session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 2)
        return 0;
    const unsigned char selector = data[0];
    const unsigned char choice = data[1];
    auto script = std::make_shared<MachineScript>(data + 2, size - 2);
    rig.ports->SetAnswerer([script](const ScriptedSerialLine::Bytes&) { return script->Next(); });

    auto device = std::make_shared<MacBraskDevice>("usb\\vid_20d3&pid_0009", DriverServices{});
    device->m_dataReadSignal.connect([](std::shared_ptr<Device>, int, unsigned char*, int length) {
        Check(length >= 0 && length <= kReplyBuffer);
    });
    if (!device->Open())
        std::abort();
    if (selector & 0x80)
        MakeSecure(*device);

    switch (selector % 5) {
    case 0:
        device->NeedsSecurityHandshake();
        break;
    case 1: {
        unsigned char packet[] = {0x04, kCommands[choice % sizeof kCommands], 0x00, 0x00, 0x00};
        const int capacity = kCapacities[(choice >> 3) % (sizeof kCapacities / sizeof kCapacities[0])];
        unsigned char reply[kReplyBuffer] = {};
        int replyLength = capacity;
        const int result = device->Write(packet, sizeof packet, reply, &replyLength);
        Check(replyLength >= 0 && replyLength <= capacity);
        Check(result <= kReplyBuffer);
        break;
    }
    case 2: {
        unsigned char packet[] = {0x04, kCommands[choice % sizeof kCommands], 0x00, 0x00, 0x00};
        device->Write(packet, sizeof packet, nullptr, nullptr);
        break;
    }
    case 3:
        device->SendCutCommand(static_cast<Encryptor::CutType>(choice % 3), 100.0f, 200.0f, 0);
        break;
    default: {
        unsigned char keyPacket[65] = {};
        unsigned char reply[49] = {};
        device->StartHandshake(keyPacket, reply);
        break;
    }
    }
    device->Close();
    device->m_dataReadSignal.disconnect_all_slots();
    return 0;
}
