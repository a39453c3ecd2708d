// The print-and-cut driver reading what the machine answers on its USB serial line, plain or
// CTR-framed: machine-command answers, the version answer, the cut status, the parser's answers,
// and the framing's fitting read on its own. The first input byte picks the operation (bit 0x80:
// a secure link); the second chooses among commands and buffer sizes; the rest is the machine's
// answers, one per write (MachineScript), encrypted by the machine's own stream when secure. What
// the driver hands back must fit the buffer it was given.
#include "FuzzCheck.h"
#include "MachineCtrCipher.h"
#include "MachineScript.h"
#include "ScriptedSerialPorts.h"

#include "platform/SerialPort.h"
#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/mirava/MiravaDevice.h"
#include "shared/families/mirava/MiravaMessage.h"
#include "shared/families/mirava/MiravaSerialLink.h"
#include "shared/security/CtrLinkFraming.h"
#include "shared/transport/SerialLineTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

constexpr int kProductId = 0x0003;
constexpr uint32_t kCodes[] = {1, 2, 4, 5, 15, 24, 48};
constexpr int kCapacities[] = {8, 16, 64, 512, 4096};

// The serial link with the fuzz target's keys in place of a handshake's: the driver's switch to
// secure hands the link a cipher, which stands for the one a handshake would have keyed.
class KeyedLink : public MiravaLink {
public:
    KeyedLink(std::shared_ptr<MiravaLink> link, std::shared_ptr<Crypto> keyed)
        : m_link(std::move(link)), m_keyed(std::move(keyed))
    {
    }
    int Write(const unsigned char* data, int length) override { return m_link->Write(data, length); }
    int Read(unsigned char* data, int length) override { return m_link->Read(data, length); }
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override
    {
        return m_link->WriteRead(out, outLength, in, inLength);
    }
    void SetReadTimeout(int milliseconds) override { m_link->SetReadTimeout(milliseconds); }
    void SetSecure(std::shared_ptr<Crypto> crypto) override { m_link->SetSecure(crypto ? m_keyed : nullptr); }
    bool IsOpen() const override { return m_link->IsOpen(); }
    void Close() override { m_link->Close(); }

private:
    const std::shared_ptr<MiravaLink> m_link;
    const std::shared_ptr<Crypto> m_keyed;
};

class FuzzedMirava : public MiravaDevice {
public:
    explicit FuzzedMirava(std::shared_ptr<Crypto> keyed)
        : MiravaDevice("usb\\vid_20d3&pid_0003", DriverServices{}), m_keyed(std::move(keyed))
    {
    }
    ~FuzzedMirava() override { CloseMachine(); }

    bool Open() override { return OpenSerialMachine(); }
    void Close() override { CloseMachine(); }

protected:
    std::shared_ptr<MiravaLink> OpenSerialLink() override
    {
        auto link = MiravaSerialLink::Open(kProductId);
        return link ? std::make_shared<KeyedLink>(std::move(link), m_keyed) : nullptr;
    }
    std::shared_ptr<MiravaLink> OpenWifiLink(unsigned long, int*, std::string*) override { return nullptr; }

private:
    const std::shared_ptr<Crypto> m_keyed;
};

struct Rig {
    std::shared_ptr<ScriptedSerialPorts> ports = std::make_shared<ScriptedSerialPorts>(MiravaSerialLink::kVendorId);

    Rig()
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
        ports->Install(ports);
    }
};

// The fitting read of the CTR framing on its own, with the capacity and the limit from the input.
void ReadFitting(MachineCtrCipher& cipher, unsigned char choice)
{
    auto line = OpenSerialPort(MiravaSerialLink::kVendorId, kProductId);
    Check(line != nullptr);
    SerialLineTransport transport(line);
    const unsigned char prompt = 0;
    transport.Write(&prompt, 1);
    CtrLinkFraming framing(cipher.BridgeCipher());
    const int capacity = kCapacities[choice % 5];
    const uint32_t mostCount = (choice & 0x80) ? MiravaMessage::kMostAnnounced : static_cast<uint32_t>(choice >> 3);
    Bytes buffer(static_cast<size_t>(capacity));
    const int result = framing.ReadFitting(transport, buffer.data(), capacity, mostCount, 0ms);
    Check(result == 0 || result == CtrLinkFraming::kZeroBlock ||
          (result >= CtrLinkFraming::kHeaderSize && result <= capacity));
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
    const bool secure = (selector & 0x80) != 0 || selector % 7 == 6;
    auto cipher = std::make_shared<MachineCtrCipher>();
    rig.ports->SetAnswerer([script, cipher, secure](const Bytes&) {
        const Bytes answer = script->Next();
        return secure ? cipher->Encrypt(answer) : answer;
    });

    if (selector % 7 == 6) {
        ReadFitting(*cipher, choice);
        return 0;
    }

    auto device = std::make_shared<FuzzedMirava>(cipher->BridgeCipher());
    device->m_dataReadSignal.connect([](std::shared_ptr<Device>, int, unsigned char*, int length) {
        Check(length >= 0 && length <= MiravaDevice::kBlockSize);
    });
    Check(device->Open());
    if (secure)
        device->SetSecureLink(true);

    switch (selector % 7) {
    case 0: {
        Bytes command = MiravaMessage::Make(kCodes[choice % 7]);
        const int capacity = kCapacities[(choice >> 3) % 5];
        Bytes out(static_cast<size_t>(capacity));
        int outLength = capacity;
        device->Write(command.data(), static_cast<int>(command.size()), out.data(), &outLength);
        Check(outLength <= capacity);
        break;
    }
    case 1: {
        Bytes command = MiravaMessage::Make(kCodes[choice % 7], Bytes(choice >> 3, 0x41));
        device->ProcessMessage(command.data(), static_cast<int>(command.size()));
        break;
    }
    case 2: {
        device->SetSecureLink(true);
        const std::string version = device->ReadVersion();
        Check(version.size() <= static_cast<size_t>(MiravaDevice::kVersionCapacity));
        break;
    }
    case 3:
        device->SendCutCommand(static_cast<Encryptor::CutType>(choice % 3), 12.5f, 40.0f, 0);
        break;
    case 4: {
        Bytes open{10, 'O', 'p', 'e', 'n', 'P', 'a', 'r', 's', 'e', 'r'};
        device->ProcessMessage(open.data(), static_cast<int>(open.size()));
        Bytes word{5, 'h', 'e', 'l', 'l', 'o'};
        device->ProcessMessage(word.data(), static_cast<int>(word.size()));
        break;
    }
    default:
        device->FlushReadBuffer();
        break;
    }
    device->Close();
    device->m_dataReadSignal.disconnect_all_slots();
    return 0;
}
