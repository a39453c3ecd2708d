/*
 * Returns a new 127.A.B.C address on each call, both as text and as four octets.
 */
#include "LoopbackMachineAddress.h"

#include <unistd.h>

#include <atomic>

LoopbackMachineAddress LoopbackMachineAddress::Next()
{
    static std::atomic<int> counter{0};
    const int pid = static_cast<int>(::getpid());
    // 1 + pid % 199 keeps A within 1..199. For example, pid 1000 gives A 6 and C 6. B runs 1..254
    // and wraps after 254 calls.
    const uint8_t a = static_cast<uint8_t>(1 + pid % 199);
    const uint8_t b = static_cast<uint8_t>(1 + counter++ % 254);
    const uint8_t c = static_cast<uint8_t>(1 + (pid / 199) % 254);
    return {"127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c), {127, a, b, c}};
}
