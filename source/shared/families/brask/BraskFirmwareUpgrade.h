#pragma once

// The second-generation cutter's firmware upgrade: the machine is restarted into its boot loader
// (a HID unit), the image goes to it in 16-byte pieces, one 64-byte output report each, and the
// boot loader is told to start the new firmware. The client hears the progress as the whole
// percentage points gained since the previous report.
//
// The boot loader's unit comes and goes as the machine restarts, so every step that follows a
// restart first makes sure the unit is really there (the machine's VerifiedOpen), and the last step
// succeeds only when the boot loader is gone. A close from outside (the serial unit's removal when
// it restarts) does not end the upgrade: the next step opens the unit again or fails.
class BraskFirmwareUpgrade {
public:
    static constexpr int kReportSize = 64;
    static constexpr int kPieceSize = 16;
    static constexpr unsigned char kEraseReport = 4;
    static constexpr unsigned char kPieceReport = 5;
    static constexpr unsigned char kRestartReport = 8;

    // What the upgrade asks of the machine's driver.
    class Machine {
    public:
        virtual ~Machine() = default;
        virtual bool InHidMode() const = 0;
        virtual void EnterHidMode() = 0;
        // Bytes written to the unit (an output report in HID mode); 0 when nothing went.
        virtual int SendToUnit(const unsigned char* data, int length) = 0;
        virtual bool OpenUnit() = 0;
        // The unit is open and its link alive, or it opened within this many attempts.
        virtual bool VerifiedOpen(int attempts) = 0;
        // Lets the unit go without touching a cut job.
        virtual void CloseUnit() = 0;
        virtual void EndSecureLink() = 0;
        virtual void ReportProgress(int points) = 0;
    };

    explicit BraskFirmwareUpgrade(Machine& machine) : m_machine(machine) {}

    // Runs the upgrade on the calling thread; true when the boot loader took the whole image and
    // left. The caller reports the outcome.
    bool Run(const unsigned char* image, int length);

private:
    bool EnterBootLoader();
    bool SendReport(unsigned char kind, const unsigned char* piece = nullptr);
    bool SendImage(const unsigned char* image, int length);

    Machine& m_machine;
};
