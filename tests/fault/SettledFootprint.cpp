/*
 * Waits for a process's descriptor, thread and memory readings to settle, and checks they return
 * to an earlier idle reading. Take samples every 50 ms until descriptors and threads have stayed
 * unchanged for 500 ms, giving up after 20 s. BackTo resamples at the same gap until Within holds
 * or its patience runs out. Within needs a complete reading, equal descriptors and threads, and
 * private memory no more than 1024 KB above idle, except in sanitizer builds.
 */
#include "SettledFootprint.h"

#include <thread>

namespace settledfootprint {

namespace {

constexpr auto kSampleGap = std::chrono::milliseconds(50);
constexpr long kMemoryAllowanceKb = 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryComparable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif
#else
constexpr bool kMemoryComparable = true;
#endif

bool SameHolding(const BridgeFootprint& a, const BridgeFootprint& b)
{
    return a.descriptors == b.descriptors && a.threads == b.threads;
}

bool Within(const BridgeFootprint& now, const BridgeFootprint& idle)
{
    return now.Complete() && SameHolding(now, idle) &&
           (!kMemoryComparable || now.privateKb <= idle.privateKb + kMemoryAllowanceKb);
}

}  // namespace

BridgeFootprint Take(int pid)
{
    BridgeFootprint last = BridgeFootprint::Of(pid);
    // Reset on every change, so the 500 ms window counts from the last change; memory takes no
    // part in settling.
    auto steadySince = std::chrono::steady_clock::now();
    const auto giveUp = steadySince + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kSampleGap);
        const BridgeFootprint next = BridgeFootprint::Of(pid);
        if (!SameHolding(next, last))
            steadySince = std::chrono::steady_clock::now();
        last = next;
        // Example: if threads drop at 300 ms and nothing changes after, the loop breaks near 800
        // ms.
        if (std::chrono::steady_clock::now() - steadySince >= std::chrono::milliseconds(500))
            break;
    }
    // On the 20 s limit, the latest sample is returned even if unsettled.
    return last;
}

testing::AssertionResult BackTo(int pid, const BridgeFootprint& idle, std::chrono::milliseconds patience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    BridgeFootprint now = BridgeFootprint::Of(pid);
    while (!Within(now, idle) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kSampleGap);
        now = BridgeFootprint::Of(pid);
    }
    // Checked again because the loop also ends on timeout.
    if (Within(now, idle))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the bridge holds " << now.Describe() << " where it held "
                                       << idle.Describe() << " before the fault";
}

}  // namespace settledfootprint
