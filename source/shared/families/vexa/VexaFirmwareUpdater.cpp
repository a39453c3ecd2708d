/*
 * Runs a firmware upgrade of the serial cutter. Start puts Run on a worker thread, which opens the
 * machine for the boot loader, may probe it, and then feeds the image's length-prefixed records
 * one at a time. After that it restarts the machine and reports the version it answers with. Each
 * machine step takes the link lock and checks m_cancelled first, so a cancel takes effect between
 * steps. Failures close the link and then report to the client.
 */
#include "shared/families/vexa/VexaFirmwareUpdater.h"

#include "platform/Sleeper.h"
#include "shared/common/BridgeLog.h"
#include "shared/families/vexa/VexaExchange.h"

#include <cstdint>

namespace {

using namespace std::chrono_literals;

constexpr unsigned char kVersionQuery[] = {0x04, 0x12, 0x00, 0x00, 0x00};
constexpr int kVersionReplyLength = 7;
constexpr int kUnknownModel = 99;
constexpr unsigned char kRecordAccepted = 0x11;
constexpr int kMostRefusals = 4;
// The loader and a freshly started machine answer within the converter's configured read time-out.
constexpr auto kLoaderAnswer = 10000ms;
constexpr auto kRestartTime = 10000ms;
constexpr auto kSettleBeforeAnnouncing = 6000ms;

const std::vector<unsigned char> kUpgradeFailed = {0x04, 0x00, 0x00, 0x00, 0x00};
const std::vector<unsigned char> kNoBootLoader = {0x04, 0x01, 0x00, 0x00, 0x00};

// A record leads with its payload length, high byte first, and the two length bytes are sent too:
// 0x00 0x10 gives 16 + 2 = 18 bytes.
int RecordSize(const unsigned char* record)
{
    return (record[0] << 8 | record[1]) + 2;
}

}  // namespace

VexaFirmwareUpdater::VexaFirmwareUpdater(Driver& driver, VexaExchange& exchange)
    : m_driver(driver), m_exchange(exchange)
{
}

VexaFirmwareUpdater::~VexaFirmwareUpdater()
{
    m_cancelled = true;
    // The thread holds the driver's owner while it runs, so it can only be running now if it is
    // this thread, letting go of the last reference as it ends: it cannot wait for itself.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool VexaFirmwareUpdater::Start(std::vector<unsigned char> image, std::shared_ptr<void> keepAlive)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // The thread clears m_running itself after Run, so a finished thread is still joinable here.
    // It must be joined before m_thread is assigned again, because assigning over a joinable
    // std::thread terminates the program.
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();  // it has ended
    m_cancelled = false;
    m_running = true;
    // The thread owns the image and keepAlive, so neither the caller's buffer nor the driver's
    // owner can vanish mid-upgrade.
    m_thread = std::thread([this, keepAlive = std::move(keepAlive), image = std::move(image)] {
        Run(image.data(), static_cast<int>(image.size()));
        m_running = false;
    });
    return true;
}

void VexaFirmwareUpdater::Wait()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Joining its own thread would throw, so a call from the upgrade thread returns at once.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void VexaFirmwareUpdater::Run(const unsigned char* image, int length)
{
    if (image == nullptr || length < 1) {
        LogWarning("firmware upgrade refused: no image");
        m_driver.ReportToClient(kUpgradeFailed);
        return;
    }
    LogInfo("firmware upgrade of %d bytes started", length);
    // Byte 0 names the image's kind and is never sent: the records start at byte 1, so FeedRecords
    // gets length - 1 bytes.
    const unsigned char kind = image[0];
    m_driver.ForgetFirmwareVersion();
    if (!OpenForBootLoader()) {
        LogWarning("firmware upgrade failed: the cutter's boot loader could not be opened");
        m_driver.ReportToClient(kUpgradeFailed);
        return;
    }
    // Images of kind A, a, B or b go straight to the records without the loader probe.
    const bool skipProbe = kind == 'A' || kind == 'a' || kind == 'B' || kind == 'b';
    if (!skipProbe && !ProbeBootLoader()) {
        Fail(kNoBootLoader);
        return;
    }
    if (FeedRecords(image + 1, length - 1))
        FinishUpgrade();
}

void VexaFirmwareUpdater::Fail(const std::vector<unsigned char>& report)
{
    LogWarning("firmware upgrade failed%s", m_cancelled ? ": cancelled" : "");
    m_driver.CloseLink();
    m_driver.ReportToClient(report);
}

bool VexaFirmwareUpdater::OpenForBootLoader()
{
    // The cancellation is read under the lock that Close takes to close the machine, so that the
    // machine is never opened again after Close.
    std::lock_guard<std::recursive_mutex> lock(m_exchange.LinkLock());
    return !m_cancelled && m_driver.OpenForBootLoader();
}

bool VexaFirmwareUpdater::ProbeBootLoader()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange.LinkLock());
    const unsigned char probe[] = {0x00, 0x01, 0x09};
    // A probe that does not go out whole is not taken as a missing loader, and the records are fed
    // anyway.
    if (m_exchange.SendWhole(probe, sizeof(probe)) != static_cast<int>(sizeof(probe)))
        return true;
    unsigned char answer = 0;
    // No answer within kLoaderAnswer, or either of these two bytes, means no loader. Any other
    // first byte is followed by a second one, which is read and ignored.
    if (m_exchange.Receive(&answer, 1, kLoaderAnswer) == 0 || answer == 0x22 || answer == 0x33)
        return false;
    m_exchange.Receive(&answer, 1, kLoaderAnswer);
    return true;
}

bool VexaFirmwareUpdater::FeedRecords(const unsigned char* records, int total)
{
    int position = 0;
    // 64-bit so that acknowledged * 100 cannot overflow. The progress sent with a record is the
    // share acknowledged before it: 500 of 1000 bytes gives 50.
    int64_t acknowledged = 0;
    int refusals = 0;
    while (position < total && m_driver.IsOpen() && !m_cancelled) {
        // A record whose length runs past the image end would send bytes from beyond it.
        if (total - position < 2 || RecordSize(records + position) > total - position) {
            Fail(kUpgradeFailed);
            return false;
        }
        const int size = RecordSize(records + position);
        const auto progress = static_cast<unsigned char>(acknowledged * 100 / total);
        unsigned char answer = 0;
        int answered = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_exchange.LinkLock());
            m_exchange.SendWhole(records + position, size);
            answered = m_exchange.Receive(&answer, 1, kLoaderAnswer);
        }
        if (answered == 0) {
            Fail(kUpgradeFailed);
            return false;
        }
        // Only an accepted record moves on. Any other answer resends the same record, and four
        // refusals in a row fail the upgrade.
        if (answer == kRecordAccepted) {
            m_driver.ReportToClient({0x04, 0x00, 0x01, progress, 0x00});
            acknowledged += size;
            refusals = 0;
            position += size;
        } else if (++refusals >= kMostRefusals) {
            Fail(kUpgradeFailed);
            return false;
        }
    }
    return true;
}

bool VexaFirmwareUpdater::ReopenAfterRestart()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange.LinkLock());
    return !m_cancelled && m_driver.Reopen();
}

bool VexaFirmwareUpdater::QueryVersion(unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange.LinkLock());
    // Only a full seven-byte answer counts, and Ask retries a silent machine.
    return !m_cancelled && m_exchange.Ask(kVersionQuery, sizeof(kVersionQuery), reply, kVersionReplyLength,
                                          kLoaderAnswer) == kVersionReplyLength;
}

void VexaFirmwareUpdater::FinishUpgrade()
{
    // The machine restarts into its new firmware. When Close ends the upgrade meanwhile, the
    // machine stays closed and the end report says that it did not answer.
    m_driver.CloseLink();
    ReopenAfterRestart();
    // A cancel skips the restart wait, and the reopens then refuse to open the machine.
    if (!m_cancelled)
        ProtocolSleep(kRestartTime);
    m_driver.CloseLink();
    ReopenAfterRestart();

    unsigned char reply[kVersionReplyLength] = {};
    const bool answered = QueryVersion(reply);
    // Bytes 2, 4 and 6 of the answer carry model, major and minor. Without an answer, the model is
    // kUnknownModel and the version is 0.0.
    const int model = answered ? reply[2] : kUnknownModel;
    const unsigned char major = answered ? reply[4] : 0;
    const unsigned char minor = answered ? reply[6] : 0;
    m_driver.TakeVersion(model, major, minor);
    if (answered)
        LogInfo("firmware upgrade done: the cutter runs version %d.%d", major, minor);
    else
        LogWarning("firmware upgrade sent, but the cutter did not answer after its restart");
    m_driver.ReportToClient({0x04, static_cast<unsigned char>(answered ? 1 : 0), 0x00, major, minor,
                             static_cast<unsigned char>(model & 0xFF)});
    if (!answered)
        return;
    ProtocolSleep(kSettleBeforeAnnouncing);
    if (m_cancelled)
        return;
    m_driver.AnnounceAfterUpgrade();
}
