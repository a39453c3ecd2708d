// The cost of the cut-command cipher per command, and the bridge's own time per cut segment (parse,
// cutting thread, job control, reports) against a driver that answers every command at once.
#include "shared/cutting/Encryptor.h"
#include "shared/devices/Device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace {

// Seeds the generator with a fixed 42, so every call and every run yields the same key words; the
// result is shared and const, so each Encryptor built from it reads one array.
std::shared_ptr<const CutCipherKeys::Words> BenchKeys()
{
    std::mt19937 random(42);
    auto keys = std::make_shared<CutCipherKeys::Words>();
    for (auto& word : *keys)
        word = random();
    return keys;
}

void BM_EncryptIt(benchmark::State& state)
{
    const auto keys = BenchKeys();
    // Fixed seed, so each run draws the same sequence of types and coordinates.
    std::mt19937 random(1);
    unsigned int out[3];
    double worstNs = 0;
    double totalNs = 0;
    int64_t commands = 0;
    for (auto _ : state) {
        // Casts a value from 0 to 6 to a cut type, and the coordinates below stay under
        // kPlausibleLimit.
        const auto type = static_cast<Encryptor::CutType>(random() % 7);
        const unsigned int x = random() % Encryptor::kPlausibleLimit;
        const unsigned int y = random() % Encryptor::kPlausibleLimit;
        // The clock brackets the Encryptor's construction as well as EncryptIt; timing each call
        // on its own gives the worst case, which the framework's per-iteration mean would hide.
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Encryptor(type, x, y, keys).EncryptIt(out);
        const auto end = std::chrono::steady_clock::now();
        // Keeps the result and the output words live, so the call cannot be dropped as unused.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        worstNs = std::max(worstNs, ns);
        totalNs += ns;
        ++commands;
    }
    // Guards the division when the loop ran no iterations.
    state.counters["mean_ns"] = commands > 0 ? totalNs / static_cast<double>(commands) : 0;
    state.counters["worst_ns"] = worstNs;
}
BENCHMARK(BM_EncryptIt);

// The worst case the cipher can take: every attempt ambiguous (all keys equal), 100 attempts.
void BM_EncryptItAllAttempts(benchmark::State& state)
{
    auto keys = std::make_shared<CutCipherKeys::Words>();
    // Every word gets the same value; with no distinct keys, each attempt comes out ambiguous.
    keys->fill(0x12345678);
    unsigned int out[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Encryptor(Encryptor::CutLine, 10, 20, keys).EncryptIt(out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EncryptItAllAttempts);

// A driver that answers at once; optionally enciphers each command as the serial cutter does.
class InstantDevice : public Device {
public:
    InstantDevice(bool encipher, std::shared_ptr<const CutCipherKeys::Words> keys)
        : Device("bench_device"), m_encipher(encipher), m_keys(std::move(keys))
    {
        // Sets the type and the open flag directly, since Open does no work and there is no port
        // behind this device.
        m_deviceType = Vexa;
        m_opened = true;
        // Counts each 16-byte data report as one finished job and wakes any waiter; reports of any
        // other length are ignored.
        m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char*, int len) {
            if (len != 16)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_jobEnds;
            m_changed.notify_all();
        });
    }
    bool Open() override { return true; }
    int Write(unsigned char*, int, unsigned char*, int*) override { return 0; }
    // Without enciphering this returns at once, so only the bridge's own work is timed; with it,
    // the coordinates are truncated to unsigned and the output is kept live but never sent.
    int SendCutCommand(Encryptor::CutType type, float x, float y, int) override
    {
        if (!m_encipher)
            return 0;
        unsigned int out[3];
        Encryptor(type, static_cast<unsigned int>(x), static_cast<unsigned int>(y), m_keys).EncryptIt(out);
        benchmark::DoNotOptimize(out);
        return 0;
    }
    void Close() override {}
    void ProcessMessage(unsigned char*, int) override {}
    void Initialize() override {}

    // The count is cumulative over the device's life, so a caller passes the total number of jobs
    // it expects so far, not a per-job one.
    void WaitForJobEnds(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_jobEnds >= count; });
    }

private:
    bool m_encipher;
    std::shared_ptr<const CutCipherKeys::Words> m_keys;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_jobEnds = 0;
};

// One job of state.range(0) line segments per iteration; time per segment = time / segments.
void BM_CutSegment(benchmark::State& state, bool encipher)
{
    const int segments = static_cast<int>(state.range(0));
    // Builds one move and segments - 1 straight lines; with segments = 1 the job is only the move.
    std::string text = "M0 0";
    for (int i = 1; i < segments; ++i)
        text += " L" + std::to_string(i % 5000) + " " + std::to_string((i * 7) % 5000);
    auto device = std::make_shared<InstantDevice>(encipher, BenchKeys());
    int jobs = 0;
    for (auto _ : state) {
        // The wait after this call blocks until that job's end report arrives, so each iteration
        // covers one whole job.
        device->ProcessDrawCommand(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        device->WaitForJobEnds(++jobs);
    }
    // Stops the cutting thread before the device is destroyed at the end of the function.
    device->StopCutThread();
    // A rate of segments per second, inverted, reports seconds per segment: for example, 10000
    // segments in each of 3 iterations taking 0.3 s in all gives 1e-5 s, or 10 us.
    state.counters["per_segment"] = benchmark::Counter(static_cast<double>(segments) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_CutSegment, plain_driver, false)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
// Only the plain driver runs the one-segment job, which shows the fixed cost of a job with no
// cipher work.
BENCHMARK_CAPTURE(BM_CutSegment, enciphering_driver, true)->Arg(100)->Arg(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
