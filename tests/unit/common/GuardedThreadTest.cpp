#include "shared/common/GuardedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace {

// A thread's own work may end it: a stop handled on the put thread joins the put thread. That join
// must neither wait for itself nor throw; the thread runs on to its end and is not waited for.
TEST(GuardedThreadTest, JoinFromTheThreadItselfLetsItRunToItsEnd)
{
    GuardedThread thread;
    // Shared with the thread, which is not waited for and may still be leaving set_value.
    const auto ended = std::make_shared<std::promise<void>>();
    auto endedFuture = ended->get_future();
    thread.Start([&thread, ended] {
        thread.Join();
        ended->set_value();
    });
    EXPECT_EQ(endedFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    thread.Join();
}

// A join from another thread returns once the body has ended, and the handle can start again.
TEST(GuardedThreadTest, JoinWaitsForTheBodyAndTheHandleStartsAgain)
{
    GuardedThread thread;
    std::atomic<int> runs{0};
    for (int i = 0; i < 2; ++i) {
        thread.Start([&] { ++runs; });
        thread.Join();
        EXPECT_EQ(runs, i + 1);
    }
}

}  // namespace
