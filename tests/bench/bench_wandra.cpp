// Handheld designer figures. Put and get of a 1 MiB file through the driver against the simulated
// unit answering at once, in CDC and in HID mode, each beside the raw throughput of its medium
// measured in the same run (64-byte packets over a pty pair; reports through the fake HID unit and
// the report transport), with the ratio of the two. Then the daemon's wake-ups while idle with an
// HID designer open, beside those of the same daemon without one.
#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "SimulationControlClient.h"
#include "SimulationSettings.h"
#include "WandraSimulator.h"

#include "platform/Sleeper.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidPeer.h"
#include "platform/fake/FakeHidUnit.h"
#include "shared/devices/Device.h"
#include "shared/devices/DriverServices.h"
#include "shared/devices/capabilities/TransportSetup.h"
#include "shared/families/wandra/MakeWandraDevice.h"
#include "shared/transport/HidReportTransport.h"

#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using Mode = WandraSimulator::Mode;

constexpr size_t kFileSize = 1u << 20;
constexpr size_t kPacket = 64;
constexpr double kMiB = 1024.0 * 1024.0;
// The medium is measured this often after the bridge's transfers, and the passes averaged.
constexpr int kMediumPasses = 3;
constexpr auto kTransferLimit = 120s;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

Bytes PatternFile()
{
    Bytes file(kFileSize);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return file;
}

// Pacing off: every protocol pause returns at once. Read time-outs stay nominal, because they only
// bound waits that the unit's bytes end; shrunk to nothing, a CDC read would give up before the
// unit's answer is on the line and the HID read thread would poll.
class PacingFreeSleeper : public Sleeper {
public:
    void SleepFor(std::chrono::microseconds) override {}
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override { return duration; }
};

// Installs a protocol sleeper for its lifetime, then the production one again.
class SleeperScope {
public:
    explicit SleeperScope(std::shared_ptr<Sleeper> sleeper) { InstallProtocolSleeper(std::move(sleeper)); }
    ~SleeperScope() { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }
    SleeperScope(const SleeperScope&) = delete;
    SleeperScope& operator=(const SleeperScope&) = delete;
};

// A folder under /tmp for the run, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/zerith-bench-XXXXXX";
        if (mkdtemp(name) != nullptr)
            m_path = name;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool Valid() const { return !m_path.empty(); }
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- The driver against the simulated designer ----

// The driver of a designer plugged into a fake bus as the simulator, with what it told the client.
class DesignerRig {
public:
    explicit DesignerRig(Mode mode) : m_bus(FakeBus::Create())
    {
        m_bus->InstallAsPlatform();
        m_designer = WandraSimulator::Plug(m_bus, mode);
        const bool cdc = mode == Mode::Cdc;
        m_device = MakeWandraDevice(cdc ? "usb\\vid_20d3&pid_000c" : "hid\\vid_20d3&pid_0001", DriverServices{});
        if (auto* setup = dynamic_cast<TransportSetup*>(m_device.get()))
            setup->SetUseCDCMode(cdc);
        m_device->m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int length) {
            // Progress reports come every hundred bytes; only answers matter here.
            if (length > 0 && data[0] == 0xC0)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_client.emplace_back(data, data + length);
            }
            m_changed.notify_all();
        });
    }
    ~DesignerRig()
    {
        // The owner closes the machine before letting it go: its threads use the transport.
        m_device->Close();
        m_device->m_dataReadSignal.disconnect_all_slots();
        if (m_designer)
            m_designer->Unplug();
    }
    DesignerRig(const DesignerRig&) = delete;
    DesignerRig& operator=(const DesignerRig&) = delete;

    bool Open() { return m_designer && m_device->Open(); }
    WandraSimulator& Designer() { return *m_designer; }

    // A client message: the count byte, then the text.
    void Send(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_client.clear();
        }
        Bytes message(text.size() + 1);
        message[0] = static_cast<unsigned char>(text.size());
        std::copy(text.begin(), text.end(), message.begin() + 1);
        m_device->ProcessMessage(message.data(), static_cast<int>(message.size()));
    }

    // The first client message since the last Send that the condition accepts; nothing after the time.
    std::optional<Bytes> WaitForClient(const std::function<bool(const Bytes&)>& condition)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<Bytes> found;
        m_changed.wait_for(lock, kTransferLimit, [&] {
            for (const auto& message : m_client) {
                if (condition(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<WandraSimulator> m_designer;
    std::shared_ptr<Device> m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_client;
};

// The unit's answer to a whole put is a 64-byte packet with a text ("ok" when it stored the file).
bool IsPutAnswer(const Bytes& message) { return message.size() == kPacket; }
bool IsPutAccepted(const Bytes& message) { return std::string(message.begin() + 1, message.begin() + 3) == "ok"; }
// A get ends with "ok" or "er" behind the count 2.
bool IsGetEnd(const Bytes& message) { return message.size() == 3 && message[0] == 0x02; }
bool IsGetDone(const Bytes& message) { return message == Bytes{0x02, 'o', 'k'}; }

// ---- The media without a protocol ----

// A pty pair made raw, as the serial line opener makes the unit's line.
class PtyPair {
public:
    PtyPair()
    {
        if (openpty(&m_unit, &m_host, nullptr, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(m_host, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_host, TCSANOW, &raw);
    }
    ~PtyPair()
    {
        if (m_unit >= 0)
            close(m_unit);
        if (m_host >= 0)
            close(m_host);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Valid() const { return m_unit >= 0 && m_host >= 0; }
    int Host() const { return m_host; }
    int Unit() const { return m_unit; }

private:
    int m_unit = -1;  // the master: the designer's end
    int m_host = -1;  // the slave: the device file the bridge opens
};

bool WriteAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t got = read(fd, data, length);
        if (got <= 0)
            return false;
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// 1 MiB in 64-byte packets from the writer's end of a fresh pty pair, read as packets at the other.
// Seconds, or nothing when the line failed.
std::optional<double> PtyPass(const Bytes& file, bool towardsUnit)
{
    PtyPair pty;
    if (!pty.Valid())
        return std::nullopt;
    const int from = towardsUnit ? pty.Host() : pty.Unit();
    const int to = towardsUnit ? pty.Unit() : pty.Host();
    const auto start = Clock::now();
    std::atomic<bool> wrote{true};
    std::thread writer([&] {
        for (size_t at = 0; at < file.size() && wrote; at += kPacket)
            wrote = WriteAll(from, file.data() + at, kPacket);
    });
    Bytes received(file.size());
    bool read = true;
    for (size_t at = 0; at < received.size() && read; at += kPacket)
        read = ReadAll(to, received.data() + at, kPacket);
    const double seconds = Seconds(Clock::now() - start);
    writer.join();
    if (!wrote || !read || received != file)
        return std::nullopt;
    return seconds;
}

// Takes every output report, as the simulator's side of the unit does, and counts them.
class CountingPeer : public FakeHidPeer {
public:
    void OnOutputReport(FakeHidUnit&, const std::vector<unsigned char>&) override { ++m_reports; }
    size_t Reports() const { return m_reports; }

private:
    std::atomic<size_t> m_reports{0};
};

// An HID unit on a bus of its own (ids no driver looks for) and the report transport opened on it.
class HidMedium {
public:
    static constexpr int kVendorId = 0x1209;
    static constexpr int kProductId = 0x0001;

    HidMedium() : m_bus(FakeBus::Create()), m_peer(std::make_shared<CountingPeer>())
    {
        m_bus->InstallAsPlatform();
        m_unit = m_bus->PlugHid(kVendorId, kProductId, m_peer);
        m_transport = HidReportTransport::Open(kVendorId, kProductId, 0);
    }
    ~HidMedium()
    {
        if (m_transport)
            m_transport->Close();
    }
    HidMedium(const HidMedium&) = delete;
    HidMedium& operator=(const HidMedium&) = delete;

    bool Valid() const { return m_transport != nullptr; }

    // 1 MiB as 64-byte output reports; seconds, or nothing when a report was refused or lost.
    std::optional<double> PassTowardsUnit(const Bytes& file)
    {
        const size_t before = m_peer->Reports();
        const auto start = Clock::now();
        for (size_t at = 0; at < file.size(); at += kPacket) {
            if (m_transport->Write(file.data() + at, static_cast<int>(kPacket)) != static_cast<int>(kPacket))
                return std::nullopt;
        }
        const double seconds = Seconds(Clock::now() - start);
        if (m_peer->Reports() - before != file.size() / kPacket)
            return std::nullopt;
        return seconds;
    }

    // 1 MiB as 64-byte input reports. The unit keeps no more reports outstanding than the
    // transport queues, so that none is dropped: the figure is what the medium carries whole.
    std::optional<double> PassTowardsHost(const Bytes& file)
    {
        std::mutex mutex;
        std::condition_variable taken;
        size_t read = 0;
        std::atomic<bool> stop{false};
        const auto start = Clock::now();
        std::thread unit([&] {
            for (size_t at = 0; at < file.size() && !stop; at += kPacket) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    taken.wait(lock, [&] { return stop || at / kPacket - read < HidReportTransport::kMostQueuedReports; });
                }
                m_unit->SendInputReport(Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + kPacket)));
            }
        });
        Bytes received(file.size());
        bool complete = true;
        for (size_t at = 0; at < received.size(); at += kPacket) {
            if (m_transport->Read(received.data() + at, static_cast<int>(kPacket), 1000ms) != static_cast<int>(kPacket)) {
                complete = false;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++read;
            taken.notify_all();
        }
        const double seconds = Seconds(Clock::now() - start);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            taken.notify_all();
        }
        unit.join();
        if (!complete || received != file)
            return std::nullopt;
        return seconds;
    }

private:
    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<CountingPeer> m_peer;
    std::shared_ptr<FakeHidUnit> m_unit;
    std::shared_ptr<HidReportTransport> m_transport;
};

enum class Direction { Put, Get };

// The medium's throughput in MiB/s for the mode and direction; nothing when it failed.
std::optional<double> MediumMiBPerSecond(Mode mode, Direction direction, const Bytes& file)
{
    SleeperScope nominal(std::make_shared<ScaledSleeper>(1.0));
    double seconds = 0;
    std::optional<HidMedium> hid;
    if (mode == Mode::Hid) {
        hid.emplace();
        if (!hid->Valid())
            return std::nullopt;
    }
    for (int pass = 0; pass < kMediumPasses; ++pass) {
        std::optional<double> took;
        if (mode == Mode::Cdc)
            took = PtyPass(file, direction == Direction::Put);
        else
            took = direction == Direction::Put ? hid->PassTowardsUnit(file) : hid->PassTowardsHost(file);
        if (!took)
            return std::nullopt;
        seconds += *took;
    }
    return kMediumPasses * static_cast<double>(file.size()) / kMiB / seconds;
}

// Sets the figures of a transfer benchmark: the bridge's and the medium's MiB/s and their ratio.
void ReportBesideMedium(benchmark::State& state, double bridgeSeconds, Mode mode, Direction direction,
                        const Bytes& file)
{
    const double bridge = static_cast<double>(state.iterations()) * static_cast<double>(file.size()) / kMiB / bridgeSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["bridge_MiB_per_s"] = bridge;
    const auto medium = MediumMiBPerSecond(mode, direction, file);
    if (!medium) {
        state.SkipWithError("the medium alone did not carry the file");
        return;
    }
    state.counters["medium_MiB_per_s"] = *medium;
    state.counters["ratio"] = bridge / *medium;
}

// The put of the file to the designer, timed from the client's message to the unit's answer.
void BM_WandraPut(benchmark::State& state, Mode mode, bool paced)
{
    TemporaryFolder folder;
    if (!folder.Valid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const Bytes file = PatternFile();
    std::ofstream(folder.PathOf("local"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::shared_ptr<Sleeper> sleeper;
    if (paced)
        sleeper = std::make_shared<ScaledSleeper>(1.0);
    else
        sleeper = std::make_shared<PacingFreeSleeper>();
    double seconds = 0;
    {
        SleeperScope pacing(sleeper);
        DesignerRig rig(mode);
        if (!rig.Open()) {
            state.SkipWithError("the designer did not open");
            return;
        }
        for (auto _ : state) {
            const auto start = Clock::now();
            rig.Send("put bench\n" + folder.PathOf("local"));
            const auto answer = rig.WaitForClient(IsPutAnswer);
            const double took = Seconds(Clock::now() - start);
            state.SetIterationTime(took);
            seconds += took;
            if (!answer || !IsPutAccepted(*answer) || rig.Designer().Files().Load("bench") != file) {
                state.SkipWithError("the put did not store the file");
                return;
            }
        }
    }
    ReportBesideMedium(state, seconds, mode, Direction::Put, file);
}
BENCHMARK_CAPTURE(BM_WandraPut, cdc, Mode::Cdc, false)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WandraPut, hid, Mode::Hid, false)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// The protocol's pacing on: 65 ms after each 64 KiB and 500 ms before the put's answer is read.
BENCHMARK_CAPTURE(BM_WandraPut, cdc_paced, Mode::Cdc, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The get of the file from the designer, timed from the client's message to the end reported.
void BM_WandraGet(benchmark::State& state, Mode mode)
{
    TemporaryFolder folder;
    if (!folder.Valid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const Bytes file = PatternFile();
    double seconds = 0;
    {
        SleeperScope pacing(std::make_shared<PacingFreeSleeper>());
        DesignerRig rig(mode);
        if (!rig.Open()) {
            state.SkipWithError("the designer did not open");
            return;
        }
        rig.Designer().Files().Store("bench", file);
        const std::string local = folder.PathOf("got");
        // Each resend request the unit saw: lost packets and silences cost the bridge's figure.
        const size_t resumesBefore = rig.Designer().Machine().Resumes().size();
        for (auto _ : state) {
            const auto start = Clock::now();
            rig.Send("get bench\n" + local + "\n");
            const auto end = rig.WaitForClient(IsGetEnd);
            const double took = Seconds(Clock::now() - start);
            state.SetIterationTime(took);
            seconds += took;
            if (!end) {
                state.SkipWithError("the get did not end (stalled)");
                return;
            }
            if (!IsGetDone(*end) || ReadWholeFile(local) != file) {
                state.SkipWithError("the get failed or its file differs");
                return;
            }
        }
        state.counters["resumes_per_get"] =
            static_cast<double>(rig.Designer().Machine().Resumes().size() - resumesBefore) / static_cast<double>(state.iterations());
    }
    ReportBesideMedium(state, seconds, mode, Direction::Get, file);
}
BENCHMARK_CAPTURE(BM_WandraGet, cdc, Mode::Cdc)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WandraGet, hid, Mode::Hid)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The idle daemon ----

// Context switches of every thread of a process by thread id, with the thread's name: each one is
// a wake-up of the thread (voluntary: it slept and was woken; involuntary: it was preempted).
struct ThreadSwitches {
    std::string name;
    long long switches = 0;
};

std::map<std::string, ThreadSwitches> ContextSwitchesByThread(int pid)
{
    std::map<std::string, ThreadSwitches> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
        std::ifstream status(task.path() / "status");
        ThreadSwitches thread;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0)
                thread.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.find("ctxt_switches:") != std::string::npos)
                thread.switches += std::stoll(line.substr(line.find(':') + 1));
        }
        threads[task.path().filename().string()] = thread;
    }
    return threads;
}

// A name fit for a counter.
std::string CounterName(const std::string& thread)
{
    std::string name = "wakeups_per_s_";
    for (const char c : thread)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The daemon in simulation mode with a client connected, and with an HID designer plugged (and so
// opened and announced) when asked.
void BM_IdleDaemonWakeups(benchmark::State& state)
{
    const bool withDesigner = state.range(0) != 0;
    TemporaryFolder folder;
    if (!folder.Valid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string socket = folder.PathOf("control.socket");
    const std::string settings = WriteSimulationSettings(folder.PathOf(""), socket);
    const int port = FreeLoopbackPort();
    auto bridge = StartBridge({"1", "service.invalid", std::to_string(port)}, {{"ZERITH_BRIDGE_SETTINGS", settings}});
    SimulationControlClient control;
    DesignClient client;
    if (!bridge || !control.Connect(socket) || !client.ConnectTo(port) || !client.Ping()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    if (withDesigner) {
        if (control.Command("plug wandra hid").rfind("ok", 0) != 0) {
            state.SkipWithError("the designer was not plugged");
            return;
        }
        bool announced = false;
        while (!announced) {
            const auto frame = client.Reply();
            if (!frame)
                break;
            announced = frame->size() > 5 && (*frame)[4] == 0xFF && (*frame)[5] == 'D';
        }
        if (!announced) {
            state.SkipWithError("the designer was not announced");
            return;
        }
    }
    // Whatever the start and the opening set going settles first.
    std::this_thread::sleep_for(2s);
    const auto window = 20s;
    for (auto _ : state) {
        const auto before = ContextSwitchesByThread(bridge->Pid());
        std::this_thread::sleep_for(window);
        const auto after = ContextSwitchesByThread(bridge->Pid());
        // A thread that started during the window counts from zero; one that ended is not seen.
        long long total = 0;
        int woken = 0;
        std::map<std::string, long long> byName;
        for (const auto& [id, thread] : after) {
            const auto earlier = before.find(id);
            const long long woke = thread.switches - (earlier != before.end() ? earlier->second.switches : 0);
            total += woke;
            woken += woke > 0 ? 1 : 0;
            byName[thread.name] += woke;
        }
        const double perSecond = 1.0 / static_cast<double>(window.count());
        // By name too, for threads that are named.
        if (byName.size() > 1) {
            for (const auto& [name, woke] : byName) {
                if (woke > 0)
                    state.counters[CounterName(name)] = static_cast<double>(woke) * perSecond;
            }
        }
        state.counters["wakeups_per_s"] = static_cast<double>(total) * perSecond;
        state.counters["threads_woken"] = woken;
        state.counters["threads"] = static_cast<double>(after.size());
    }
}
BENCHMARK(BM_IdleDaemonWakeups)->ArgName("designer")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
