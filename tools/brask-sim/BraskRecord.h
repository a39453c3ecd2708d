#pragma once

#include "BraskCutCommand.h"
#include "CutterRecord.h"

#include <vector>

// What the simulated cutter received, in order, for tests and the demo to inspect. It outlives the
// personality switches of a firmware upgrade.
class BraskRecord : public CutterRecord {
public:
    void AddFirmwareImage(const Bytes& image);
    void CountZeroAnswer();
    void CountBadReport();

    // The command bytes of the packets, in order.
    Bytes Commands() const;
    // Every firmware image the boot loader took in whole and started, in order.
    std::vector<Bytes> FirmwareImages() const;
    int ZeroAnswers() const;
    // Boot-loader reports it could not take: another report id, an unknown kind, a bad piece.
    int BadReports() const;

    void Clear();

private:
    std::vector<Bytes> m_images;
    int m_zeroAnswers = 0;
    int m_badReports = 0;
};
