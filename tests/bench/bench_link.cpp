// Client link figures inside one process: the cost of large device frames through the link and the
// framer of an in-process handler, and of the framer alone. (Ping and idle against the real daemon,
// with their baselines: bench_ping_idle; the daemon's 16 MiB frame beside a plain sink: bench_framing.)
#include "TestHandlerParts.h"
#include "DesignClient.h"
#include "RunningHandler.h"
#include "shared/link/AirLink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using clientframing::Bytes;

// One device frame of the given size through a loopback link into the framer of an in-process
// handler; the frame addresses a machine that does not exist, so the manager drops it. The ping
// that follows marks the moment the whole frame was framed and dispatched.
void BM_DeviceFrameThroughLink(benchmark::State& state)
{
    RunningHandler running(true);
    DesignClient client;
    if (!running.Listening() || !client.ConnectTo(running.Port()) || !client.Ping()) {
        state.SkipWithError("handler did not start");
        return;
    }
    Bytes data(static_cast<size_t>(state.range(0)), 0x5A);
    Bytes frames = clientframing::Frame(clientframing::DeviceBody(7, data));
    const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping"));
    frames.insert(frames.end(), ping.begin(), ping.end());
    for (auto _ : state) {
        client.SendRaw(frames);
        if (!client.ReadFrame(std::chrono::seconds(60))) {
            state.SkipWithError("no pong after the frame");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_DeviceFrameThroughLink)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The framer alone, fed in reads as large as the link's: its cost should grow linearly with the frame.
void BM_FramerOnly(benchmark::State& state)
{
    Bytes data(static_cast<size_t>(state.range(0)), 0x5A);
    const Bytes frame = clientframing::Frame(clientframing::DeviceBody(7, data));
    for (auto _ : state) {
        auto handler = MakeTestHandler(true);
        constexpr size_t kRead = AirLink::kReceiveCapacity;
        for (size_t at = 0; at < frame.size(); at += kRead)
            handler->ProcessReceiveBuffer(frame.data() + at, static_cast<int>(std::min(kRead, frame.size() - at)));
        benchmark::DoNotOptimize(handler->TakeMessage());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FramerOnly)->Arg(1 << 20)->Arg(4 << 20)->Arg(8 << 20)->Arg(16 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
