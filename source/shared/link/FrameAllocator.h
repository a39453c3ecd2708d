#pragma once

#include "platform/HugePageBlocks.h"
#include "platform/MemoryRelease.h"

#include <cstddef>
#include <new>
#include <vector>

// Allocates the bytes of client frames: a frame of a MiB or more gets a mapping of its own in huge
// pages, so that filling it is about as cheap as copying into memory already in use and freeing it
// hands it back to the system at once; smaller frames come from the heap.
template <class T>
class FrameAllocator {
public:
    using value_type = T;

    FrameAllocator() = default;
    template <class U>
    FrameAllocator(const FrameAllocator<U>&)
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kOwnMappingThreshold)
            return static_cast<T*>(::operator new(bytes));
        void* block = MapHugePageBlock(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kOwnMappingThreshold)
            ::operator delete(block);
        else
            UnmapHugePageBlock(block, bytes);
    }

    // Elements made without arguments are left uninitialised: a frame's room is written only by
    // the copy of its bytes.
    template <class U>
    void construct(U* element)
    {
        ::new (static_cast<void*>(element)) U;
    }

    template <class U>
    bool operator==(const FrameAllocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const FrameAllocator<U>&) const
    {
        return false;
    }
};

// The bytes of one frame.
using FrameBytes = std::vector<unsigned char, FrameAllocator<unsigned char>>;
