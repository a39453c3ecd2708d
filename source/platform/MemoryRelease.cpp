#include "platform/MemoryRelease.h"

#include <malloc.h>

void KeepLargeBlocksApart()
{
    // Setting the threshold explicitly also stops glibc from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingThreshold));
}

void ShareAllocatorArenas()
{
    mallopt(M_ARENA_MAX, static_cast<int>(kAllocatorArenas));
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}
