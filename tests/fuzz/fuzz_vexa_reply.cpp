// The serial cutter driver reading whatever a machine answers on a secure link: the first input
// byte picks the packet sent (fixed 17-byte reply, length-prefixed reply, or the 256-byte default),
// the rest is the machine's answer, delivered at once.
#include "platform/Sleeper.h"
#include "platform/Platform.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/vexa/VexaDevice.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Plays the machine on the fake FTDI device: each time the host writes, it sends back the answer
// set last, once.
class AnsweringPeer : public FtdiMachinePeer {
public:
    void Connect(std::weak_ptr<FakeFtdiDevice> device) { m_device = std::move(device); }
    void SetAnswer(std::vector<uint8_t> answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }
    void BytesFromHost(const unsigned char*, size_t) override
    {
        std::vector<uint8_t> answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Swapping under the lock takes the answer and leaves it empty, so a later write in
            // the same run gets no answer; the send itself happens outside the lock.
            answer.swap(m_answer);
        }
        if (auto device = m_device.lock(); device && !answer.empty())
            device->SendToHost(answer);
    }

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_answer;
    std::weak_ptr<FakeFtdiDevice> m_device;
};

// Built once per process: zero-scale sleeper so protocol waits take no time, the fake library
// installed before the device is created and opened, then a handshake finished so writes go over
// the secure link.
struct Rig {
    std::shared_ptr<AnsweringPeer> peer = std::make_shared<AnsweringPeer>();
    std::shared_ptr<FakeFtdiLibrary> ftdi = std::make_shared<FakeFtdiLibrary>();
    std::shared_ptr<VexaDevice> device;

    Rig()
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
        peer->Connect(ftdi->Attach("FTFUZZ", "fuzz", peer));
        Platform::Install<FtdiLibrary>(ftdi);
        device = std::make_shared<VexaDevice>("usb_fuzz", DriverServices{});
        device->Open();
        std::vector<unsigned char> session(33);
        session[0] = 1;
        // A fixed session pattern, e.g. byte 20 is 260 mod 256 = 4, so every run uses the same
        // keys.
        for (size_t i = 1; i < session.size(); ++i)
            session[i] = static_cast<unsigned char>(i * 13);
        device->FinishHandshake(session.data(), 33);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    static const unsigned char commands[] = {0x14, 0x18, 0x30, 0x40};
    // E.g. data[0] = 0x85: 0x85 % 4 = 1 picks 0x18, and bit 0x80 asks for the 5-byte reply below.
    unsigned char packet[] = {0x04, commands[data[0] % 4], 0x00, 0x00, 0x00};
    // Set before the write, because the peer answers the moment the host's bytes arrive.
    rig.peer->SetAnswer(std::vector<uint8_t>(data + 1, data + size));
    unsigned char reply[5] = {};
    int replyLength = sizeof(reply);
    if (data[0] & 0x80)
        rig.device->Write(packet, sizeof(packet), reply, &replyLength);
    else
        rig.device->Write(packet, sizeof(packet), nullptr, nullptr);
    return 0;
}
