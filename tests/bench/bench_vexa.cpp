// The serial cutter's cut traffic: wall time and bytes on the wire per cut command against the
// simulated machine at the machine's real pacing (700 µs between bytes, secure link), and the
// bridge's own CPU time per command on the cutting thread against a machine that answers at once.
#include "VexaBench.h"

#include "platform/Platform.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "shared/security/Crypto.h"
#include "shared/transport/FtdUSB.h"
#include "shared/families/vexa/VexaDevice.h"
#include "shared/security/CutterPacketEnvelope.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>

namespace {

using Bytes = std::vector<unsigned char>;

// Eight strokes and their overcut: 11 cut commands, all through the secure envelope.
const char* kShortJob = "M0 0 L100 0 L100 100 L0 100 L0 0 L50 50 L100 0 L0 100 L0 0";
constexpr int kStrokes = 8;

bool EndsWithJobEnd(const std::vector<Bytes>& reports)
{
    return !reports.empty() && reports.back().size() == 16 && reports.back()[8] == 0x48;
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_VexaCutJobRealPacing(benchmark::State& state)
{
    VexaBench bench(1.0);
    if (!bench.OpenSecure()) {
        state.SkipWithError("the secure handshake did not complete");
        return;
    }
    const Bytes draw = VexaBench::DrawMessage(kShortJob);
    int64_t commands = 0;
    int64_t bytesWritten = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.ClearReports();
        bench.Cutter().Record().Clear();
        const int64_t writesBefore = bench.Ftdi().WriteCalls();
        Bytes message = draw;
        bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
        if (!bench.WaitForReports(EndsWithJobEnd)) {
            state.SkipWithError("the job did not end");
            return;
        }
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        commands += static_cast<int64_t>(bench.Cutter().Record().Cuts().size());
        // Every cut byte goes out in a write call of its own.
        bytesWritten += bench.Ftdi().WriteCalls() - writesBefore;
    }
    const double perIteration = static_cast<double>(state.iterations());
    state.counters["commands_per_job"] = static_cast<double>(commands) / perIteration;
    state.counters["bytes_out_per_command"] = static_cast<double>(bytesWritten) / static_cast<double>(commands);
    state.counters["ms_per_command"] = wallSeconds * 1000.0 / static_cast<double>(commands);
    state.counters["ms_per_stroke"] = wallSeconds * 1000.0 / (static_cast<double>(kStrokes) * perIteration);
}
BENCHMARK(BM_VexaCutJobRealPacing)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// A machine on a secure link that answers every 17-byte frame at once with a sealed acceptance,
// so that only the bridge's work is left on the cutting thread.
class AcceptingPeer : public FtdiMachinePeer {
public:
    explicit AcceptingPeer(Bytes acceptance) : m_acceptance(std::move(acceptance)) {}
    void Connect(std::weak_ptr<FakeFtdiDevice> device) { m_device = std::move(device); }
    void BytesFromHost(const unsigned char*, size_t length) override
    {
        m_pending += length;
        if (m_pending < m_acceptance.size())
            return;
        m_pending = 0;
        if (auto device = m_device.lock())
            device->SendToHost(m_acceptance);
    }

private:
    const Bytes m_acceptance;
    std::weak_ptr<FakeFtdiDevice> m_device;
    size_t m_pending = 0;
};

// Measures the cutting thread's CPU time from its first command to its job-end report.
class MeasuredVexaDevice : public VexaDevice {
public:
    using VexaDevice::VexaDevice;
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override
    {
        if (m_firstCommand) {
            m_firstCommand = false;
            m_start = ThreadCpuSeconds();
        }
        ++m_commands;
        return VexaDevice::SendCutCommand(type, x, y, waitHint);
    }
    void StartJob()
    {
        m_firstCommand = true;
        m_commands = 0;
    }
    double m_start = 0;
    int m_commands = 0;

private:
    bool m_firstCommand = true;
};

void BM_VexaBridgeCpuPerCommand(benchmark::State& state)
{
    VexaBench settings(0.0);  // development settings and cipher keys, nothing else used
    // No pauses, and none recorded: only the bridge's work stays on the cutting thread's clock.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 11 + 5);
    Crypto crypto;
    crypto.CreateECBKey(key.data());
    const unsigned char accepted[] = {0x04, 0x00, 0x00, 0x00, 0x00};
    auto peer = std::make_shared<AcceptingPeer>(*CutterPacketEnvelope::Seal(crypto, accepted, 5));
    auto ftdi = std::make_shared<FakeFtdiLibrary>();
    peer->Connect(ftdi->Attach("FTBENCH", "bench", peer));
    Platform::Install<FtdiLibrary>(ftdi);

    auto device = std::make_shared<MeasuredVexaDevice>("usb_bench", DriverServices{});
    std::mutex mutex;
    std::condition_variable ended;
    double end = 0;
    bool done = false;
    device->m_dataReadSignal.connect([&](std::shared_ptr<Device>, int, unsigned char* data, int len) {
        if (len != 16 || data[8] != 0x48)
            return;
        // Runs on the cutting thread: its clock stops here.
        std::lock_guard<std::mutex> lock(mutex);
        end = ThreadCpuSeconds();
        done = true;
        ended.notify_all();
    });
    if (!device->Open()) {
        state.SkipWithError("cannot open");
        return;
    }
    Bytes session(33);
    session[0] = 1;
    std::copy(key.begin(), key.end(), session.begin() + 1);
    device->FinishHandshake(session.data(), 33);

    double cpu = 0;
    int64_t commands = 0;
    for (auto _ : state) {
        Bytes message = VexaBench::DrawMessage(kShortJob);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = false;
        }
        device->StartJob();
        device->ProcessMessage(message.data(), static_cast<int>(message.size()));
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return done; });
        cpu += end - device->m_start;
        commands += device->m_commands;
    }
    state.counters["cpu_us_per_command"] = cpu * 1e6 / static_cast<double>(commands);
    state.counters["cpu_us_per_stroke"] = cpu * 1e6 / (static_cast<double>(kStrokes) * static_cast<double>(state.iterations()));
    device->Close();
    device->m_dataReadSignal.disconnect_all_slots();
}
BENCHMARK(BM_VexaBridgeCpuPerCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
