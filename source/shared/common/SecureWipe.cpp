#include "shared/common/SecureWipe.h"

#include <atomic>

void SecureWipe(void* data, std::size_t length)
{
    if (data == nullptr)
        return;
    // Writes through a volatile pointer are observable behaviour, so they cannot be optimised away
    // as stores to memory that is never read again.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = 0;
    // Keeps the compiler from moving later code (a free) in front of the wipe.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
