#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VexaExchange;

// Feeds a firmware image to the serial cutter's boot loader on a thread of its own: opens the
// machine at the loader's rate, probes for the loader, sends the records with progress reports,
// restarts the machine into its new firmware, reads its new version and has it announced afresh.
// It owns its thread and joins it; Cancel ends the upgrade at its next step, and after a cancel the
// machine is never opened again by the upgrade.
class VexaFirmwareUpdater {
public:
    // What the upgrade asks of the machine's driver.
    class Driver {
    public:
        virtual bool IsOpen() const = 0;
        // Opens the machine at the boot loader's rate, or switches an open one to it.
        virtual bool OpenForBootLoader() = 0;
        // Opens the machine at its application rate.
        virtual bool Reopen() = 0;
        // Closes the link and ends the cut job, but not the upgrade.
        virtual void CloseLink() = 0;
        virtual void ReportToClient(const std::vector<unsigned char>& bytes) = 0;
        // Model and firmware version as the machine reported them after the upgrade; the unknown
        // model and version 0.0 when it did not answer.
        virtual void TakeVersion(int model, unsigned char major, unsigned char minor) = 0;
        // The version is unknown while the loader runs.
        virtual void ForgetFirmwareVersion() = 0;
        // The machine is ready with its new firmware: announce it and ask for the secure link.
        virtual void AnnounceAfterUpgrade() = 0;

    protected:
        ~Driver() = default;
    };

    static constexpr unsigned long kBootLoaderBaudRate = 14400;

    VexaFirmwareUpdater(Driver& driver, VexaExchange& exchange);
    ~VexaFirmwareUpdater();
    VexaFirmwareUpdater(const VexaFirmwareUpdater&) = delete;
    VexaFirmwareUpdater& operator=(const VexaFirmwareUpdater&) = delete;

    // Starts the upgrade thread, which holds keepAlive (the driver's owner) while it runs; false
    // when an upgrade runs already (the records of two images would mix on the line).
    bool Start(std::vector<unsigned char> image, std::shared_ptr<void> keepAlive);
    // The running upgrade stops at its next step.
    void Cancel() { m_cancelled = true; }
    // Waits for the upgrade thread to end (unless called on it).
    void Wait();
    // The upgrade itself, on the calling thread.
    void Run(const unsigned char* image, int length);

private:
    bool OpenForBootLoader();
    bool ProbeBootLoader();
    bool FeedRecords(const unsigned char* records, int total);
    void Fail(const std::vector<unsigned char>& report);
    // Opens the machine again after a restart, unless the upgrade was cancelled.
    bool ReopenAfterRestart();
    bool QueryVersion(unsigned char* reply);
    void FinishUpgrade();

    Driver& m_driver;
    VexaExchange& m_exchange;
    std::mutex m_threadMutex;  // guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
};
