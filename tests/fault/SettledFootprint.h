#pragma once

#include "BridgeFootprint.h"

#include <gtest/gtest.h>

#include <chrono>

// The bridge's footprint before and after a fault. Threads and descriptors end a little after the
// work that used them (a connection thread notices its peer gone, a device thread is joined), so
// both readings wait for the figures to settle instead of sampling once.
namespace settledfootprint {

// The footprint once descriptors and threads have stayed the same for half a second.
BridgeFootprint Take(int pid);

// Success once the bridge is back where `idle` was: the same descriptors and threads, and private
// memory within 1 MB of it. Sanitizer builds keep freed memory in quarantine or shadow, so there
// memory is not compared (their leak checker stands in for it). Waits up to `patience`.
testing::AssertionResult BackTo(int pid, const BridgeFootprint& idle,
                                std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace settledfootprint
