// The handheld designer's driver reading what the unit answers on its CDC serial line, plain or
// CTR-framed: pass-through answers with their continuation packets, the parser's version and open
// answers, and a whole file get (data packets, offsets, the header with the announced size, resend
// requests and the parser reopening after it). The first input byte picks the operation (bit 0x80:
// a secure link); the rest is the unit's answers, one per write (MachineScript), encrypted by the
// unit's own stream when secure. Client messages never exceed a packet. Selector 3 feeds the input
// straight to a get's receiving end as 64-byte packets: a get that completes has stored no more
// than its header announced.
#include "FuzzCheck.h"
#include "MachineCtrCipher.h"
#include "MachineScript.h"
#include "ScriptedSerialPorts.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/wandra/MacWandraDevice.h"
#include "shared/families/wandra/WandraFileGet.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraTransport.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class FuzzedWandra : public MacWandraDevice {
public:
    FuzzedWandra() : MacWandraDevice("usb\\vid_20d3&pid_000c", DriverServices{}) { SetUseCDCMode(true); }

    void UseCipher(std::shared_ptr<Crypto> cipher)
    {
        m_crypto = std::move(cipher);
        m_secure = true;
        SecureLinkChanged();
    }
};

struct Rig {
    std::shared_ptr<ScriptedSerialPorts> ports = std::make_shared<ScriptedSerialPorts>(WandraTransport::kVendorId);
    const std::string getPath = "/tmp/zerith-fuzz-wandra-get-" + std::to_string(::getpid());

    Rig()
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
        ports->Install(ports);
    }
};

Bytes Message(const std::string& text)
{
    Bytes message{static_cast<unsigned char>(text.size())};
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

long long StoredSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : -1;
}

// The get's receiving end on its own, fed the input as 64-byte packets in the order they came.
void TakeGetPackets(const uint8_t* data, size_t size, const std::string& path)
{
    WandraFileGet get;
    if (!get.Open(path))
        std::abort();
    WandraFileGet::Taken taken;
    for (size_t offset = 0; offset < size && taken.more; offset += WandraPacket::kSize) {
        const WandraPacket packet(data + offset, static_cast<int>(std::min<size_t>(WandraPacket::kSize, size - offset)));
        taken = get.Take(packet);
    }
    get.Close();
    if (taken.complete)
        Check(StoredSize(path) <= static_cast<long long>(get.FileSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    const unsigned char selector = data[0];
    if (selector % 4 == 3) {
        TakeGetPackets(data + 1, size - 1, rig.getPath);
        return 0;
    }
    auto script = std::make_shared<MachineScript>(data + 1, size - 1);
    std::shared_ptr<MachineCtrCipher> cipher = (selector & 0x80) ? std::make_shared<MachineCtrCipher>() : nullptr;
    rig.ports->SetAnswerer([script, cipher](const Bytes&) {
        const Bytes answer = script->Next();
        return cipher ? cipher->Encrypt(answer) : answer;
    });

    auto device = std::make_shared<FuzzedWandra>();
    device->m_dataReadSignal.connect([](std::shared_ptr<Device>, int, unsigned char*, int length) {
        Check(length >= 0 && length <= WandraPacket::kSize);
    });
    if (!device->Open())
        std::abort();
    if (cipher)
        device->UseCipher(cipher->BridgeCipher());

    switch (selector % 4) {
    case 0: {
        Bytes message = Message("hello");
        device->ProcessMessage(message.data(), static_cast<int>(message.size()));
        break;
    }
    case 1: {
        Bytes message = Message("OpenParser");
        device->ProcessMessage(message.data(), static_cast<int>(message.size()));
        break;
    }
    default: {
        Bytes message = Message("get design.svg\n" + rig.getPath);
        device->ProcessMessage(message.data(), static_cast<int>(message.size()));
        break;
    }
    }
    device->Close();
    device->m_dataReadSignal.disconnect_all_slots();
    return 0;
}
