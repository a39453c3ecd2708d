#pragma once

#include <cstddef>

// Client frames of many MiB and long cut jobs are freed as soon as they are done with; left to the
// allocator's defaults, glibc keeps such memory in the process for good (freeing a large block
// raises its threshold for giving pages their own mapping, and freed heap is kept for reuse).

// Called once at start, before the first thread: blocks at least this large get a mapping of
// their own, which goes back to the system the moment the block is freed.
constexpr std::size_t kOwnMappingThreshold = 1024 * 1024;
void KeepLargeBlocksApart();

// Called once at start, before the first thread. Left alone, glibc gives each thread that
// allocates an arena of its own, and each keeps pages dirty while the bridge idles (a dozen
// threads, most of which allocate rarely: about 12 KiB apiece). The main thread keeps the main
// arena and the others share one; the per-thread caches still serve small blocks without a lock.
constexpr std::size_t kAllocatorArenas = 2;
void ShareAllocatorArenas();

// Gives the free memory the allocator holds back to the system. Worth its cost only after
// something large was freed: a frame above 1 MiB, a large job.
void ReturnFreedMemory();
