#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A loopback address for a simulated network machine, 127.A.B.C: A and C from the process id, B
// counting, so that test processes running side by side do not meet on the machine's fixed ports.
// 127.200 and up are left to other tests.
struct LoopbackMachineAddress {
    std::string text;
    std::vector<uint8_t> octets;

    static LoopbackMachineAddress Next();
};
