// Client link figures: ping round trip against the real daemon (p50/p99), the daemon's CPU while
// idle with a client connected, and the cost of large device frames through the link and framer.
#include "BridgeLauncher.h"
#include "TestHandlerParts.h"
#include "DesignClient.h"
#include "RunningHandler.h"
#include "shared/link/AirLink.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;
using Clock = std::chrono::steady_clock;

struct Daemon {
    std::optional<ChildProcess> process;
    DesignClient client;
    int port = 0;
};

// Starts the daemon (updater mode, plain frames) and connects a client; nothing when that fails.
bool StartDaemon(Daemon& daemon)
{
    daemon.port = FreeLoopbackPort();
    daemon.process = StartBridge({"1", "127.0.0.1:1", std::to_string(daemon.port)});
    return daemon.process && daemon.client.ConnectTo(daemon.port) && daemon.client.Ping();
}

double Percentile(std::vector<double>& values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

void BM_PingRoundTrip(benchmark::State& state)
{
    Daemon daemon;
    if (!StartDaemon(daemon)) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping"));
    std::vector<double> microseconds;
    microseconds.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = Clock::now();
        daemon.client.SendRaw(ping);
        const auto reply = daemon.client.ReadFrame(std::chrono::seconds(5));
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply) {
            state.SkipWithError("no pong");
            break;
        }
    }
    if (!microseconds.empty()) {
        state.counters["p50_us"] = Percentile(microseconds, 0.50);
        state.counters["p99_us"] = Percentile(microseconds, 0.99);
    }
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// utime + stime of a process, in clock ticks.
long long CpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Fields after the command name start at field 3 (state); utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoll(field);
        if (number == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

void BM_IdleCpuWithClient(benchmark::State& state)
{
    Daemon daemon;
    if (!StartDaemon(daemon)) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto seconds = std::chrono::seconds(10);
    for (auto _ : state) {
        const long long before = CpuTicks(daemon.process->Pid());
        std::this_thread::sleep_for(seconds);
        const long long after = CpuTicks(daemon.process->Pid());
        state.counters["cpu_percent_of_core"] =
            100.0 * static_cast<double>(after - before) / ticksPerSecond / static_cast<double>(seconds.count());
    }
}
BENCHMARK(BM_IdleCpuWithClient)->Iterations(1)->Unit(benchmark::kSecond);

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
