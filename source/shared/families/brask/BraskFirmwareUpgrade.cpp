#include "shared/families/brask/BraskFirmwareUpgrade.h"

#include "platform/Sleeper.h"

#include <array>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// The serial machine's command to restart into its boot loader.
constexpr unsigned char kRestartIntoBootLoader[] = {0x04, 0x63, 0x0D, 0x0E, 0x0A};
constexpr int kOpenAttempts = 10;
constexpr int kLeaveAttempts = 5;
// A piece report carries its length in byte 5 and its bytes from byte 6 on.
constexpr int kPieceLengthByte = 5;
constexpr int kPieceStart = 6;

}  // namespace

bool BraskFirmwareUpgrade::Run(const unsigned char* image, int length)
{
    if (image == nullptr || length <= 0 || length % kPieceSize != 0)
        return false;
    m_machine.EndSecureLink();
    if (!EnterBootLoader())
        return false;
    m_machine.EndSecureLink();
    m_machine.EnterHidMode();
    if (!m_machine.VerifiedOpen(kOpenAttempts))
        return false;
    if (!SendReport(kEraseReport))
        return false;
    ProtocolSleep(1000ms);
    if (!m_machine.VerifiedOpen(kOpenAttempts) || !SendImage(image, length))
        return false;
    ProtocolSleep(1000ms);
    if (!m_machine.VerifiedOpen(kOpenAttempts))
        return false;
    SendReport(kRestartReport);
    ProtocolSleep(1000ms);
    // The boot loader leaves when the new firmware starts: a unit that is still there failed to.
    return !m_machine.VerifiedOpen(kLeaveAttempts);
}

bool BraskFirmwareUpgrade::EnterBootLoader()
{
    if (m_machine.InHidMode()) {
        // The boot loader still runs from an earlier attempt: it is restarted afresh.
        if (!m_machine.VerifiedOpen(kOpenAttempts))
            return false;
        ProtocolSleep(2000ms);
        SendReport(kRestartReport);
        return true;
    }
    m_machine.SendToUnit(kRestartIntoBootLoader, sizeof(kRestartIntoBootLoader));
    m_machine.CloseUnit();
    ProtocolSleep(2000ms);
    m_machine.EnterHidMode();
    m_machine.OpenUnit();
    return true;
}

bool BraskFirmwareUpgrade::SendReport(unsigned char kind, const unsigned char* piece)
{
    std::array<unsigned char, kReportSize> report{};
    report[0] = kind;
    if (piece != nullptr) {
        report[kPieceLengthByte] = kPieceSize;
        std::copy(piece, piece + kPieceSize, report.begin() + kPieceStart);
    }
    return m_machine.SendToUnit(report.data(), kReportSize) > 0;
}

bool BraskFirmwareUpgrade::SendImage(const unsigned char* image, int length)
{
    // Single precision, as the machine's progress has always been counted: 1600 bytes make 1.0
    // per piece exactly, other lengths leave the small rounding the client knows.
    const float perPiece = 1600.0f / static_cast<float>(length);
    double progress = 0.0;
    for (int offset = 0; offset < length; offset += kPieceSize) {
        if (!SendReport(kPieceReport, image + offset))
            return false;
        progress += perPiece;
        if (progress > 1.0) {
            m_machine.ReportProgress(static_cast<int>(std::floor(progress)));
            progress = 0.0;
        }
    }
    return true;
}
