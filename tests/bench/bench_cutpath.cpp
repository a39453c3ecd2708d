// The cut path end to end: the daemon's CPU per cut segment on a secure simulated serial cutter
// with pacing off, beside a plain loop that does the least any program must do for the same
// segments on the same kind of port; and the daemon's resident memory idle and after large jobs.
//
// The daemon's figure includes the simulated cutter, which runs inside it behind the fake FTDI
// converter. The baseline therefore drives the same simulator, in this process, on one thread: per
// segment it enciphers one cut command, seals it in the secure envelope, writes it a byte at a time
// (as the machine takes it) and reads and opens the sealed answer. What the daemon spends beyond
// the baseline is the bridge's own cost: client link, parsing, job control and the cutting thread.
#include "MachineMessages.h"
#include "ProcessMemory.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "TestPaths.h"
#include "VexaSimulator.h"

#include "platform/Platform.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/cutting/Encryptor.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using clientframing::Bytes;

constexpr uint8_t kIndex = 0;
constexpr int kCpuSegments = 100000;
constexpr int kLargeJobSegments = 1 << 20;

using Memory = ProcessMemory;

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // Fields after the command name start at field 3 (state); utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14 || number == 15)
            ticks += std::stoll(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A path of `segments` segments: a move and straight lines.
std::string LineJob(int segments)
{
    std::string text = "M0 0";
    for (int i = 1; i < segments; ++i)
        text += " L" + std::to_string(i % 5000) + " " + std::to_string((i * 7) % 5000);
    return text;
}

// A path of about `segments` segments: a move and cubic curves of four segments each.
std::string CurveJob(int segments)
{
    std::string text = "M0 0";
    for (int i = 1; i + 4 <= segments; i += 4) {
        text += " C" + std::to_string(i % 4000) + " 10 " + std::to_string(i % 4000 + 5) + " 20 " +
                std::to_string(i % 4000 + 10) + " 30";
    }
    return text;
}

// The daemon as the design client starts it, with a secure serial cutter announced to a logged-in
// client, and no protocol pauses.
class CuttingDaemon {
public:
    bool Start(std::string& error)
    {
        if (!Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error))
            return false;
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        SimulatedBridge::Options options;
        options.startedBy = "0";
        options.serviceHost = m_service->Host();
        options.settings = {{"time.scale", "0"}};
        if (!m_bridge.Start(options, error))
            return false;
        if (!m_client.Connect(m_bridge.Port()) || !m_client.LogIn(7)) {
            error = "the client did not log in";
            return false;
        }
        if (m_bridge.Control().Command("plug vexa 20 3 0") != "ok" ||
            !m_client.SkipUntil({0xFF, 'D', kIndex, 1, 2, 20, 3, 0})) {
            error = "the secure cutter was not announced";
            return false;
        }
        return true;
    }

    // Cuts the path; true when the job reported its success.
    bool Cut(const std::string& path)
    {
        const Bytes jobDone{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
        return m_client.SendToDevice(kIndex, *MachineMessages::Draw(path)) && m_client.SkipUntil(jobDone);
    }

    // Empties the simulated cutter's record of what it received, so that memory figures show the
    // bridge's own.
    bool ForgetCutterRecord() { return m_bridge.Control().Command("vexa-record-clear") == "ok"; }

    int Pid() { return m_bridge.Process().Pid(); }

private:
    std::unique_ptr<ServiceSimulator> m_service;
    SimulatedBridge m_bridge;
    SessionClient m_client{std::chrono::seconds(600)};
};

// The baseline: the same simulated cutter, on a fake converter in this process, with a link key
// installed as a finished handshake would leave it, driven segment by segment by a plain loop.
class PlainCutLoop {
public:
    bool Start(std::string& error)
    {
        if (!CutCipherKeys::LoadFromSettings(Settings::Instance(), error))
            return false;
        VexaSimConfig config;
        if (!config.LoadKeys(Settings::Instance().GetPath(CutCipherKeys::kSetting), error))
            return false;
        m_ftdi = std::make_shared<FakeFtdiLibrary>();
        m_cutter = VexaSimulator::AttachTo(*m_ftdi, config);
        for (size_t i = 0; i < m_key.size(); ++i)
            m_key[i] = static_cast<uint8_t>(i * 13 + 1);
        m_cutter->Machine().InstallSessionKey(m_key);
        m_port = m_ftdi->OpenBySerial(config.serialNumber);
        if (!m_port || !m_port->SetBaudRate(200000)) {
            error = "the baseline cannot open its converter";
            return false;
        }
        return EVP_EncryptInit_ex(m_seal.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr) == 1 &&
               EVP_DecryptInit_ex(m_open.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(m_seal.get(), 0) == 1 && EVP_CIPHER_CTX_set_padding(m_open.get(), 0) == 1;
    }

    // CPU seconds of this thread for the segments; negative when the cutter refused one.
    double Cut(int segments)
    {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < segments; ++i) {
            if (!CutOne(static_cast<unsigned>(i % 5000), static_cast<unsigned>((i * 7) % 5000)))
                return -1;
        }
        return ThreadCpuSeconds() - start;
    }

private:
    bool CutOne(unsigned x, unsigned y)
    {
        unsigned int words[3];
        if (!Encryptor(Encryptor::CutLine, x, y).EncryptIt(words))
            return false;
        uint8_t plain[16] = {0x0D, 0x40};
        for (int word = 0; word < 3; ++word)
            for (int shift = 0; shift < 4; ++shift)
                plain[2 + 4 * word + shift] = static_cast<uint8_t>(words[word] >> (8 * shift));
        uint8_t sum = 0;
        for (int i = 0; i < 15; ++i)
            sum = static_cast<uint8_t>(sum + plain[i]);
        plain[15] = sum;
        uint8_t frame[17] = {16};
        int written = 0;
        if (EVP_EncryptUpdate(m_seal.get(), frame + 1, &written, plain, 16) != 1)
            return false;
        for (const uint8_t byte : frame)
            if (m_port->Write(&byte, 1) != 1)
                return false;
        uint8_t answer[17];
        if (m_port->Read(answer, 17) != 17)
            return false;
        uint8_t opened[16];
        if (EVP_DecryptUpdate(m_open.get(), opened, &written, answer + 1, 16) != 1)
            return false;
        return opened[0] == 4 && opened[2] == 0;
    }

    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
    std::shared_ptr<FakeFtdiLibrary> m_ftdi;
    std::shared_ptr<VexaSimulator> m_cutter;
    std::unique_ptr<FtdiHandle> m_port;
    AesEcb::Key m_key{};
    CipherContext m_seal{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
    CipherContext m_open{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

void PrintMemory(const char* what, const Memory& memory, const Memory& idle)
{
    std::printf("figure: memory %s: RSS %.1f MB (idle %.1f, %+.2f), PSS %.1f MB (idle %.1f, %+.2f), private %.1f MB (idle %.1f, %+.2f)\n",
                what, memory.rss, idle.rss, memory.rss - idle.rss, memory.pss, idle.pss, memory.pss - idle.pss,
                memory.privateBytes, idle.privateBytes, memory.privateBytes - idle.privateBytes);
}

void BM_CutPathEndToEnd(benchmark::State& state)
{
    CuttingDaemon daemon;
    PlainCutLoop baseline;
    std::string error;
    if (!daemon.Start(error) || !baseline.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string cpuJob = LineJob(kCpuSegments);
    // The first job brings every lazily set-up part of the daemon in.
    if (!daemon.Cut(LineJob(100))) {
        state.SkipWithError("the first job failed");
        return;
    }
    double bridgeSeconds = 0;
    double baselineSeconds = 0;
    int64_t segments = 0;
    for (auto _ : state) {
        // Interleaved, so that both see the machine in the same state.
        const double before = ProcessCpuSeconds(daemon.Pid());
        if (!daemon.Cut(cpuJob)) {
            state.SkipWithError("a job failed");
            return;
        }
        bridgeSeconds += ProcessCpuSeconds(daemon.Pid()) - before;
        const double plain = baseline.Cut(kCpuSegments);
        if (plain < 0) {
            state.SkipWithError("the baseline's cutter refused a segment");
            return;
        }
        baselineSeconds += plain;
        segments += kCpuSegments;
    }
    const double bridgeUs = bridgeSeconds * 1e6 / static_cast<double>(segments);
    const double baselineUs = baselineSeconds * 1e6 / static_cast<double>(segments);
    std::printf("figure: cut segment: bridge %.2f us CPU (daemon with its simulated cutter), baseline %.2f us (plain loop, "
                "same simulated cutter), ratio %.2f, bridge's own cost %.2f us\n",
                bridgeUs, baselineUs, bridgeUs / baselineUs, bridgeUs - baselineUs);
    state.counters["bridge_us_per_segment"] = bridgeUs;
    state.counters["baseline_us_per_segment"] = baselineUs;
    state.counters["ratio"] = bridgeUs / baselineUs;

    if (!daemon.ForgetCutterRecord()) {
        state.SkipWithError("the cutter's record cannot be emptied");
        return;
    }
    const Memory idle = ProcessMemory::Of(daemon.Pid());
    for (const auto& [name, path] : {std::pair<const char*, std::string>{"after 1,048,576 line segments", LineJob(kLargeJobSegments)},
                                     {"after 1,048,576 curve segments", CurveJob(kLargeJobSegments)}}) {
        const double before = ProcessCpuSeconds(daemon.Pid());
        if (!daemon.Cut(path) || !daemon.ForgetCutterRecord()) {
            state.SkipWithError("a large job failed");
            return;
        }
        const double seconds = ProcessCpuSeconds(daemon.Pid()) - before;
        std::printf("figure: large job %s: bridge %.2f us CPU per segment\n", name, seconds * 1e6 / kLargeJobSegments);
        PrintMemory(name, ProcessMemory::Of(daemon.Pid()), idle);
    }
}
BENCHMARK(BM_CutPathEndToEnd)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
