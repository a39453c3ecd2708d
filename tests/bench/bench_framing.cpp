// Large client frames end to end: a 16 MiB frame to a machine that does not exist, followed by a
// ping, written to the daemon (updater mode, plain frames) by the design client's own code; the pong
// marks the moment the frame was read, framed, queued and dropped. Beside it, in the same run, a
// plain loopback sink of this benchmark's own that reads 64 KiB at a time and answers the same
// bytes with the same pong. Cold is the first frame of a fresh daemon (and of a fresh sink), warm a
// later one. Then the daemon's memory: idle, and after the large frames.
#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "LoopbackListener.h"
#include "ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrameBytes = 16u << 20;
constexpr int kColdRounds = 5;
constexpr int kWarmFrames = 10;
const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};

// The readable lines printed after the benchmark table.
std::vector<std::string>& Summary()
{
    static std::vector<std::string> lines;
    return lines;
}

template <class... Values>
std::string Format(const char* format, Values... values)
{
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// The 16 MiB device frame for machine 7 (none exists), then a ping.
const Bytes& FrameThenPing()
{
    static const Bytes bytes = [] {
        Bytes data(kFrameBytes - 6, 0x5A);
        Bytes all = clientframing::Frame(clientframing::DeviceBody(7, data));
        const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping"));
        all.insert(all.end(), ping.begin(), ping.end());
        return all;
    }();
    return bytes;
}

// Writes the frame and the ping and waits for the pong: milliseconds, or a negative figure when
// no pong came.
double TimeOneFrame(DesignClient& client)
{
    const auto start = Clock::now();
    if (!client.SendRaw(FrameThenPing()))
        return -1;
    const auto reply = client.ReadFrame(std::chrono::seconds(60));
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return reply && *reply == kPong ? milliseconds : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double GigabytesPerSecond(double milliseconds)
{
    return static_cast<double>(FrameThenPing().size()) / (milliseconds * 1e6);
}

// A plain loopback server: reads what one client writes, 64 KiB at a time, and answers each
// transfer of FrameThenPing's size with the pong.
class PlainSink {
public:
    PlainSink() : m_thread([this] { Serve(); }) {}
    ~PlainSink()
    {
        // Wakes the serving thread, whether it waits for the client or for its bytes.
        ::shutdown(m_listener.Descriptor(), SHUT_RDWR);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
    }
    int Port() const { return m_listener.Port(); }

private:
    void Serve()
    {
        m_connection = m_listener.Accept();
        if (m_connection < 0)
            return;
        std::vector<unsigned char> buffer(64 * 1024);
        const size_t transfer = FrameThenPing().size();
        size_t received = 0;
        for (;;) {
            const ssize_t count = ::read(m_connection, buffer.data(), buffer.size());
            if (count <= 0)
                return;
            received += static_cast<size_t>(count);
            if (received >= transfer) {
                received -= transfer;
                if (::write(m_connection, kPong.data(), kPong.size()) != static_cast<ssize_t>(kPong.size()))
                    return;
            }
        }
    }

    LoopbackListener m_listener;
    std::atomic<int> m_connection{-1};
    std::thread m_thread;
};

struct Daemon {
    std::optional<ChildProcess> process;
    DesignClient client;
};

bool StartDaemon(Daemon& daemon)
{
    const int port = FreeLoopbackPort();
    daemon.process = StartBridge({"1", "127.0.0.1:1", std::to_string(port)});
    return daemon.process && daemon.client.ConnectTo(port) && daemon.client.Ping();
}

// Times frames on a fresh peer: the first (cold) and the following ones (warm).
struct PeerTimes {
    std::vector<double> cold;
    std::vector<double> warm;
    bool failed = false;
};

void Record(PeerTimes& times, DesignClient& client, int frames)
{
    for (int i = 0; i < frames && !times.failed; ++i) {
        const double milliseconds = TimeOneFrame(client);
        times.failed = milliseconds < 0;
        (i == 0 ? times.cold : times.warm).push_back(milliseconds);
    }
}

void ReportAgainstSink(benchmark::State& state, const std::string& name, const std::vector<double>& bridgeTimes,
                       const std::vector<double>& sinkTimes)
{
    const double bridge = Median(bridgeTimes);
    const double sink = Median(sinkTimes);
    state.counters[name + "_ms"] = bridge;
    state.counters[name + "_sink_ms"] = sink;
    state.counters[name + "_GBps"] = GigabytesPerSecond(bridge);
    state.counters[name + "_ratio"] = bridge / sink;
    Summary().push_back(Format("frame 16 MiB %s: %.1f ms (%.2f GB/s), sink %.1f ms (%.2f GB/s), ratio %.2f (medians of %zu)",
                               name.c_str(), bridge, GigabytesPerSecond(bridge), sink, GigabytesPerSecond(sink),
                               bridge / sink, bridgeTimes.size()));
}

// Fresh daemons and fresh sinks in turn; each is sent kWarmFrames + 1 frames.
void BM_Frame16MiB(benchmark::State& state)
{
    PeerTimes bridge;
    PeerTimes sink;
    for (auto _ : state) {
        for (int round = 0; round < kColdRounds && !bridge.failed && !sink.failed; ++round) {
            {
                Daemon daemon;
                if (!StartDaemon(daemon)) {
                    state.SkipWithError("daemon did not start");
                    return;
                }
                Record(bridge, daemon.client, kWarmFrames + 1);
            }
            PlainSink plain;
            DesignClient client;
            if (!client.ConnectTo(plain.Port())) {
                state.SkipWithError("sink did not accept");
                return;
            }
            Record(sink, client, kWarmFrames + 1);
        }
    }
    if (bridge.failed || sink.failed) {
        state.SkipWithError("no pong after a frame");
        return;
    }
    ReportAgainstSink(state, "cold", bridge.cold, sink.cold);
    ReportAgainstSink(state, "warm", bridge.warm, sink.warm);
}
BENCHMARK(BM_Frame16MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

using Memory = ProcessMemory;

std::string Describe(const char* when, const Memory& memory, const Memory& idle)
{
    return Format("memory %s: RSS %.1f MB (%+.1f), PSS %.1f MB (%+.1f), private %.1f MB (%+.1f) beside idle", when,
                  memory.rss, memory.rss - idle.rss, memory.pss, memory.pss - idle.pss, memory.privateBytes,
                  memory.privateBytes - idle.privateBytes);
}

void BM_MemoryAfter16MiBFrames(benchmark::State& state)
{
    Daemon daemon;
    if (!StartDaemon(daemon)) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const Memory idle = ProcessMemory::Of(daemon.process->Pid());
    Memory after;
    for (auto _ : state) {
        PeerTimes times;
        Record(times, daemon.client, kWarmFrames);
        if (times.failed) {
            state.SkipWithError("no pong after a frame");
            return;
        }
        after = ProcessMemory::Of(daemon.process->Pid());
    }
    state.counters["idle_rss_MB"] = idle.rss;
    state.counters["idle_pss_MB"] = idle.pss;
    state.counters["idle_private_MB"] = idle.privateBytes;
    state.counters["after_rss_MB"] = after.rss;
    state.counters["after_pss_MB"] = after.pss;
    state.counters["after_private_MB"] = after.privateBytes;
    Summary().push_back(Describe("idle", idle, idle));
    Summary().push_back(Describe("after 16 MiB frames", after, idle));
}
BENCHMARK(BM_MemoryAfter16MiBFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& line : Summary())
        std::printf("figure: %s\n", line.c_str());
    return 0;
}
