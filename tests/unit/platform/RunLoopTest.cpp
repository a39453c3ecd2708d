/*
 * Tests RunLoop together with RunLoopThread, which runs the given body on its own thread and
 * passes it the loop; leaving the RunLoopThread's scope stops that loop. The checks cover: Post
 * tasks run in order on the loop's thread, Stop called before Run makes Run return at once,
 * AddDescriptor callbacks fire when a pipe becomes readable, and WaitUntilIdle returns both after
 * the queued tasks and when the loop is stopped without ever running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

#include "platform/RunLoop.h"
#include "platform/RunLoopThread.h"

#include "WaitUntil.h"

namespace {

TEST(RunLoop, RunsPostedTasksInOrderOnItsThreadAndStopsFromOutside)
{
    std::promise<std::thread::id> loopThread;
    std::vector<int> order;
    std::promise<void> done;
    {
        RunLoopThread thread([&](RunLoop& loop) {
            loopThread.set_value(std::this_thread::get_id());
            // Run blocks, serving tasks and descriptors, until the loop is stopped.
            loop.Run();
        });
        for (int i = 0; i < 100; ++i)
            thread.Loop()->Post([&order, i] { order.push_back(i); });
        // Posted last, so once it fires all 100 earlier tasks have run, given first-in, first-out
        // order.
        thread.Loop()->Post([&] { done.set_value(); });
        done.get_future().wait();
        EXPECT_NE(loopThread.get_future().get(), std::this_thread::get_id());
    }  // destruction stops the loop, which is blocked in poll()
    // Read only after the thread has been destroyed, so the vector is no longer being written.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(RunLoop, StopBeforeRunReturnsAtOnceAndDescriptorsWakeIt)
{
    RunLoop stopped;
    stopped.Stop();
    // Stop is remembered before Run starts, which is why Run here returns immediately.
    stopped.Run();  // must not block

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::promise<char> got;
    {
        RunLoopThread thread([&](RunLoop& loop) {
            // The callback runs on the loop thread each time fds[0] becomes readable.
            loop.AddDescriptor(fds[0], [&] {
                char c = 0;
                if (read(fds[0], &c, 1) == 1)
                    got.set_value(c);
            });
            loop.Run();
        });
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        EXPECT_EQ(got.get_future().get(), 'x');
    }
    // The pipe is closed only after the loop thread has gone, so the loop never polls a closed
    // descriptor.
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, WaitUntilIdleReturnsAfterEarlierTasksOrWhenTheLoopStops)
{
    std::atomic<int> ran{0};
    {
        RunLoopThread thread([](RunLoop& loop) { loop.Run(); });
        for (int i = 0; i < 50; ++i)
            thread.Loop()->Post([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++ran;
            });
        // Each task sleeps 100 µs, so a WaitUntilIdle that returned early would see fewer than 50
        // runs.
        thread.Loop()->WaitUntilIdle();
        EXPECT_EQ(ran.load(), 50);
    }

    // A loop that never runs its tasks any more must not hold the waiter.
    RunLoop neverRun;
    // WaitUntilAsleep checks that this thread is actually blocked before Stop is called, so the
    // test covers waking a waiter rather than a stop that came first.
    const pid_t waiter = KernelThreadId();
    std::thread stopper([&] {
        EXPECT_TRUE(WaitUntilAsleep(waiter)) << "the waiter never waited";
        neverRun.Stop();
    });
    neverRun.WaitUntilIdle();
    EXPECT_TRUE(neverRun.Stopped());
    stopper.join();
}

}  // namespace
