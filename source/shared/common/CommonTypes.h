#pragma once

#include <cstdint>
#include <memory>

// A newly allocated byte buffer handed to the caller, who owns it from then on. Operations that
// produce bytes return one (empty on failure) and report its length through an int reference.
using ByteBuffer = std::unique_ptr<unsigned char[]>;

inline ByteBuffer AllocateBuffer(int length)
{
    return ByteBuffer(new unsigned char[length > 0 ? length : 1]());
}
