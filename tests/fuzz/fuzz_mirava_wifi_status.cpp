// The print-and-cut machine's control dialogue on the network: the machine's text answers to
// "*status", "*version" and "*serial" as the link opens. The input is the machine's answers, one
// per command it reads (MachineScript); an answer left empty, or none left, ends the control
// connection, which the link's next command opens again. The link opens only for a machine whose
// status answer (as far as one read takes it) says "#idle", and the version it reports fits the
// control answer without its first character and stops at a terminator.
#include "FuzzCheck.h"
#include "LoopbackWifiMachine.h"
#include "MachineScript.h"

#include "shared/families/mirava/MiravaWifiLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// What the link's first read of the status answer can hold.
bool StatusSaysIdle(const uint8_t* data, size_t size)
{
    MachineScript script(data, size);
    const auto answer = script.Next();
    const std::string read(answer.begin(),
                           answer.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                answer.size(), MiravaWifiLink::kControlAnswerSize)));
    return read.find("#idle") != std::string::npos;
}

}  // namespace

// The protocol's own waits stay as they are: the machine always answers or ends the connection, so
// no read waits for its time-out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LoopbackWifiMachine machine;
    Check(machine.Address() != 0);
    machine.AnswerWith(LoopbackWifiMachine::Bytes(data, data + size));

    int status = 0;
    std::string version = "untouched";
    const auto link = MiravaWifiLink::Open(machine.Address(), &status, &version);
    Check((link != nullptr) == (status == MiravaWifiLink::kOpened));
    Check(status == MiravaWifiLink::kOpened || status == MiravaWifiLink::kFailed);
    Check((status == MiravaWifiLink::kOpened) == StatusSaysIdle(data, size));
    if (link) {
        Check(version == "untouched" || version.size() < static_cast<size_t>(MiravaWifiLink::kControlAnswerSize));
        Check(version.find('\0') == std::string::npos);
        link->Close();
    } else {
        Check(version == "untouched");
    }
    return 0;
}
