// The client link's responsiveness beside baselines measured in the same run: the ping round trip
// against a plain loopback echo of the frame (the least any server can do over the same client), and
// the daemon's wake-ups and CPU while idle with a client connected beside a process that only sleeps.
#include "BridgeLauncher.h"
#include "DesignClient.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers every frame with the same frame, one connection at a time, on a thread of its own.
class FrameEcho {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
    // back; if any step fails, m_port stays 0 and no serving thread starts.
    FrameEcho()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting down the listener and the connection wakes the thread whether it is blocked in
    // accept or in read; joinable is checked because the constructor may have returned before
    // starting it.
    ~FrameEcho()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    // Loops over short reads until length bytes arrive; false on end of stream or error, which
    // ends the serve loop.
    bool ReadAll(unsigned char* data, size_t length)
    {
        while (length > 0) {
            const ssize_t got = ::read(m_connection, data, length);
            if (got <= 0)
                return false;
            data += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }
    // Serves exactly one accepted connection and then exits; TCP_NODELAY sends each small echo at
    // once instead of letting Nagle's algorithm hold it back.
    void Serve()
    {
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_connection < 0)
            return;
        const int on = 1;
        ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<unsigned char> frame;
        while (!m_stop) {
            unsigned char header[4];
            if (!ReadAll(header, 4))
                break;
            // The first four bytes are a little-endian length that counts the header itself: bytes
            // 0A 00 00 00 give total 10, so six more bytes are read.
            const uint32_t total = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
            // A frame shorter than 5 bytes or longer than 1 MiB ends the connection.
            if (total < 5 || total > (1u << 20))
                break;
            // The buffer is reused across frames; resize adds room for the body after the copied
            // header.
            frame.assign(header, header + 4);
            frame.resize(total);
            // The whole frame, header included, goes back unchanged.
            if (!ReadAll(frame.data() + 4, total - 4) || ::write(m_connection, frame.data(), frame.size()) < 0)
                break;
        }
        ::close(m_connection);
        // Reset after close, so the destructor's check skips the closed descriptor.
        m_connection = -1;
    }

    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Takes the element at floor(fraction * size) after sorting, clamped to the last element: with
// 10000 values and 0.99 that is index 9900. The vector must not be empty.
double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

// One round of pings; false when a reply did not come.
bool PingRound(DesignClient& client, int count, std::vector<double>& microseconds)
{
    // The ping frame is built once and sent count times.
    const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping"));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        // Allows 5 s per reply; the reply's content is not checked, only that a frame arrived.
        if (!client.SendRaw(ping) || !client.ReadFrame(5s))
            return false;
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

// Times pings to the daemon against pings to the in-process echo over the same kind of client, so
// the ratio shows what the daemon adds.
void BM_PingBesideEcho(benchmark::State& state)
{
    const int port = FreeLoopbackPort();
    auto daemon = StartBridge({"1", "127.0.0.1:1", std::to_string(port)});
    DesignClient bridge;
    FrameEcho echoServer;
    DesignClient echo;
    // The daemon counts as ready only once a first ping is answered; the echo needs only the
    // connection.
    if (!daemon || !bridge.ConnectTo(port) || !bridge.Ping() || !echo.ConnectTo(echoServer.Port())) {
        state.SkipWithError("daemon or echo did not start");
        return;
    }
    std::vector<double> bridgeTimes;
    std::vector<double> echoTimes;
    for (auto _ : state) {
        // Interleaved rounds, so that both see the same machine.
        for (int round = 0; round < 10; ++round) {
            if (!PingRound(bridge, 1000, bridgeTimes) || !PingRound(echo, 1000, echoTimes)) {
                state.SkipWithError("a ping went unanswered");
                return;
            }
        }
    }
    // Medians and 99th percentiles come from every sample gathered across all rounds.
    const double bridge50 = Percentile(bridgeTimes, 0.5), echo50 = Percentile(echoTimes, 0.5);
    const double bridge99 = Percentile(bridgeTimes, 0.99), echo99 = Percentile(echoTimes, 0.99);
    state.counters["bridge_p50_us"] = bridge50;
    state.counters["bridge_p99_us"] = bridge99;
    state.counters["echo_p50_us"] = echo50;
    state.counters["echo_p99_us"] = echo99;
    std::printf("figure: ping p50 %.1f us (echo %.1f us, ratio %.2f), p99 %.1f us (echo %.1f us, ratio %.2f)\n",
                bridge50, echo50, bridge50 / echo50, bridge99, echo99, bridge99 / echo99);
}
BENCHMARK(BM_PingBesideEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

// Cumulative counters as read at one moment; only differences between two readings mean anything.
struct ProcessActivity {
    long long contextSwitches = 0;
    long long cpuTicks = 0;
};

// Returns the number after the first line that begins with name and a colon, and 0 if the file
// cannot be read or has no such line.
long long StatusField(const std::string& path, const std::string& name)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stoll(line.substr(name.size() + 1));
    return 0;
}

// Context switches of every thread (each one a wake-up) and utime + stime of the process.
ProcessActivity Activity(int pid)
{
    ProcessActivity activity;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(taskDir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips the . and .. entries, along with any other name that starts with a dot.
            if (entry->d_name[0] == '.')
                continue;
            const std::string status = taskDir + "/" + entry->d_name + "/status";
            activity.contextSwitches +=
                StatusField(status, "voluntary_ctxt_switches") + StatusField(status, "nonvoluntary_ctxt_switches");
        }
        ::closedir(dir);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Parsing starts after the last closing parenthesis, since the command name inside the
    // parentheses may itself hold spaces or parentheses; the + 2 skips the parenthesis and the
    // space after it.
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // The first field after the name is field 3; utime and stime, fields 14 and 15, are added
        // together in clock ticks.
        for (int number = 3; number <= 15 && fields >> field; ++number)
            if (number == 14 || number == 15)
                activity.cpuTicks += std::stoll(field);
    }
    return activity;
}

void BM_IdleBesideSleeper(benchmark::State& state)
{
    const int port = FreeLoopbackPort();
    auto daemon = StartBridge({"1", "127.0.0.1:1", std::to_string(port)});
    // A separate process that only sleeps, read the same way as the daemon, serves as the floor
    // for wake-ups.
    auto sleeper = ChildProcess::StartNamed("idle-baseline");
    DesignClient client;
    if (!daemon || !sleeper || !client.ConnectTo(port) || !client.Ping()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    // Start-up work (detectors' first enumeration) settles first.
    std::this_thread::sleep_for(2s);
    // Both processes are read just before and just after the same ten-second sleep, so their
    // figures share one window.
    const auto window = 10s;
    const double seconds = std::chrono::duration<double>(window).count();
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        const auto bridgeBefore = Activity(daemon->Pid());
        const auto sleeperBefore = Activity(sleeper->Pid());
        std::this_thread::sleep_for(window);
        const auto bridgeAfter = Activity(daemon->Pid());
        const auto sleeperAfter = Activity(sleeper->Pid());
        // Switches per second over the window: 50 more switches across 10 s gives 5 wake-ups per
        // second.
        const double bridgeWakeups = static_cast<double>(bridgeAfter.contextSwitches - bridgeBefore.contextSwitches) / seconds;
        const double sleeperWakeups = static_cast<double>(sleeperAfter.contextSwitches - sleeperBefore.contextSwitches) / seconds;
        // Ticks divided by ticks per second give CPU seconds, then divided by the window and
        // scaled to a percent: 10 ticks at 100 per second over 10 s is 0.1 s, or 1 % of a core.
        const double bridgeCpu = 100.0 * static_cast<double>(bridgeAfter.cpuTicks - bridgeBefore.cpuTicks) / ticksPerSecond / seconds;
        state.counters["bridge_wakeups_per_s"] = bridgeWakeups;
        state.counters["sleeper_wakeups_per_s"] = sleeperWakeups;
        state.counters["bridge_cpu_percent"] = bridgeCpu;
        std::printf("figure: idle with a client: %.1f wake-ups/s (a sleeping process %.1f), CPU %.2f %% of a core\n",
                    bridgeWakeups, sleeperWakeups, bridgeCpu);
    }
}
// One iteration, since the body already waits a fixed ten-second window.
BENCHMARK(BM_IdleBesideSleeper)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
