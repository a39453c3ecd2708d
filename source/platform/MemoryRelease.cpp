#include "platform/MemoryRelease.h"

#include <malloc.h>

void KeepLargeBlocksApart()
{
    // Setting the threshold explicitly also stops glibc from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingThreshold));
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}
