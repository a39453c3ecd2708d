/*
 * Simulates a cutter's boot loader that receives a firmware image as HID output reports. Take
 * parses each report under the mutex: a begin report starts a fresh image, piece reports append 16
 * bytes each, and an end report hands a non-empty image to the record. The start handler runs only
 * after Take returns true, with the lock released, and malformed reports are counted on the
 * record.
 */
#include "BraskBootLoader.h"

namespace {

// Report id, kind byte, four unnamed bytes, the length byte, the piece.
constexpr size_t kPieceLengthAt = 1 + 5;
// Index 0 of a report is the id, so header byte n sits at index n+1: the length byte at 6 and the
// piece at 7 through 22.
constexpr size_t kPieceAt = 1 + 6;

}  // namespace

BraskBootLoader::BraskBootLoader(std::shared_ptr<BraskRecord> record, std::function<void()> onStartImage)
    : m_record(std::move(record)), m_onStartImage(std::move(onStartImage))
{
}

void BraskBootLoader::Restart()
{
    // Drops any half-received image, so pieces that arrive afterwards count as bad until a new
    // begin report.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiving = false;
    m_image.clear();
}

std::vector<uint8_t> BraskBootLoader::PartialImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_image;
}

void BraskBootLoader::OnOutputReport(FakeHidUnit&, const std::vector<unsigned char>& report)
{
    // The start handler takes the unit off the bus, so it runs outside the loader's lock.
    if (Take(report))
        m_onStartImage();
}

bool BraskBootLoader::Take(const std::vector<unsigned char>& report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (report.size() < 2 || report[0] != kReportId) {
        m_record->CountBadReport();
        return false;
    }
    switch (report[1]) {
    case kBegin:
        m_receiving = true;
        m_image.clear();
        return false;
    case kPiece:
        // A piece counts only after a begin, with room for 16 bytes and a length byte of exactly
        // 16.
        if (!m_receiving || report.size() < kPieceAt + kPieceLength || report[kPieceLengthAt] != kPieceLength) {
            m_record->CountBadReport();
            return false;
        }
        m_image.insert(m_image.end(), report.begin() + kPieceAt, report.begin() + kPieceAt + kPieceLength);
        return false;
    case kEnd: {
        // An end with no begin, or with no pieces after the begin, returns false and hands nothing
        // to the record.
        const bool whole = m_receiving && !m_image.empty();
        if (whole)
            m_record->AddFirmwareImage(m_image);
        m_receiving = false;
        m_image.clear();
        return whole;
    }
    default:
        m_record->CountBadReport();
        return false;
    }
}
