#pragma once

#include <cstddef>

// Blocks of many MiB (client frames) in mappings of their own, backed by huge pages where the
// system grants them. Filling a fresh block of small pages costs a fault per 4 KiB, which on a
// virtual machine can cost more than the copy itself; a huge page costs one fault per 2 MiB. The
// block goes back to the system the moment it is unmapped.

// The mapping of at least `bytes` bytes, or nullptr when none can be had.
void* MapHugePageBlock(std::size_t bytes);
// Unmaps a block from MapHugePageBlock, given the same size.
void UnmapHugePageBlock(void* block, std::size_t bytes);
