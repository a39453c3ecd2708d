// The machine's side of the device secure handshake: its answers to the synchronising zero blocks
// and the IV bytes it sends, for both machines that use it (bit 0 of the first input byte picks
// the variant). The link is the print-and-cut serial link over a line whose machine answers each
// write with the next answer of the input (MachineScript); the web service never answers, so each
// attempt ends after the IV and the handshake tries again until the input is used up. A link the
// handshake did not key must never be reported secure.
#include "MachineScript.h"
#include "ScriptedSerialPorts.h"

#include "platform/SerialPort.h"
#include "platform/Sleeper.h"
#include "shared/families/mirava/MiravaSerialLink.h"
#include "shared/security/Crypto.h"
#include "shared/security/DeviceSecureHandshake.h"
#include "shared/security/ForwardingHandshakeChannel.h"
#include "shared/security/Server.h"
#include "shared/transport/SerialLineTransport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A web service that is never reached.
class SilentService : public Server {
public:
    std::unique_ptr<char[]> MakeServerRequest(const char*, const char*, int&) override { return nullptr; }
};

struct Rig {
    std::shared_ptr<ScriptedSerialPorts> ports = std::make_shared<ScriptedSerialPorts>(MiravaSerialLink::kVendorId);

    Rig()
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
        ports->Install(ports);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 1)
        return 0;
    const auto variant = (data[0] & 1) ? DeviceSecureHandshake::Variant::HandheldDesigner
                                       : DeviceSecureHandshake::Variant::PrintAndCut;
    auto script = std::make_shared<MachineScript>(data + 1, size - 1);
    rig.ports->SetAnswerer([script](const Bytes&) { return script->Next(); });

    auto line = OpenSerialPort(MiravaSerialLink::kVendorId, 3);
    if (!line)
        std::abort();
    MiravaSerialLink link(std::make_shared<SerialLineTransport>(line));
    bool secure = false;
    ForwardingHandshakeChannel channel({
        [&link](const unsigned char* bytes, int length) { return link.Write(bytes, length); },
        [&link](unsigned char* buffer, int length) { return link.Read(buffer, length); },
        [&link](const unsigned char* out, int outLength, unsigned char* in, int inLength) {
            return link.WriteRead(out, outLength, in, inLength);
        },
        [&link] { return link.IsOpen(); },
        [&secure](bool on) { secure = on; },
    });
    const std::atomic<bool> active{true};
    DeviceSecureHandshake handshake(channel, std::make_shared<SilentService>(), nullptr, std::make_shared<Crypto>(),
                                    variant);
    if (handshake.Run(active) || secure)
        std::abort();
    return 0;
}
