#pragma once

#include "BraskRecord.h"

#include "platform/fake/FakeHidPeer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The cutter's boot loader behind its HID unit. Output reports carry report id 1 and 64 bytes;
// byte 0 names the report: 4 begins a new image, 5 carries a piece (byte 5 its length, 16, and the
// bytes at 6-21), 8 ends the loader. Ending after an image came in whole starts that image: the
// loader hands it to the record and the start handler runs (on the thread of the host's write);
// ending without one restarts the loader itself. It sends no input reports.
class BraskBootLoader : public FakeHidPeer {
public:
    static constexpr unsigned char kReportId = 1;
    static constexpr unsigned char kBegin = 4;
    static constexpr unsigned char kPiece = 5;
    static constexpr unsigned char kEnd = 8;
    static constexpr size_t kPieceLength = 16;

    BraskBootLoader(std::shared_ptr<BraskRecord> record, std::function<void()> onStartImage);

    // The loader starts afresh, as after the machine restarted into it.
    void Restart();
    // The image being received (for tests of a half-done upgrade).
    std::vector<uint8_t> PartialImage() const;

    void OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>& report) override;

private:
    // True when the report ends the loader with a whole image to start.
    bool Take(const std::vector<unsigned char>& report);

    const std::shared_ptr<BraskRecord> m_record;
    const std::function<void()> m_onStartImage;
    mutable std::mutex m_mutex;
    bool m_receiving = false;
    std::vector<uint8_t> m_image;
};
