/*
 * Extends the shared cutter record with firmware images and the zero-answer and bad-report
 * counters; every change goes through Update and every read through Read.
 */
#include "BraskRecord.h"

void BraskRecord::AddFirmwareImage(const Bytes& image)
{
    Update([&] { m_images.push_back(image); });
}

void BraskRecord::CountZeroAnswer()
{
    Update([&] { ++m_zeroAnswers; });
}

void BraskRecord::CountBadReport()
{
    Update([&] { ++m_badReports; });
}

BraskRecord::Bytes BraskRecord::Commands() const
{
    Bytes commands;
    // Packets shorter than two bytes carry no command and are skipped, so this list can be shorter
    // than Packets().
    for (const auto& packet : Packets())
        if (packet.size() > 1)
            commands.push_back(packet[1]);
    return commands;
}

std::vector<BraskRecord::Bytes> BraskRecord::FirmwareImages() const
{
    return Read(m_images);
}

int BraskRecord::ZeroAnswers() const
{
    return Read(m_zeroAnswers);
}

int BraskRecord::BadReports() const
{
    return Read(m_badReports);
}

void BraskRecord::Clear()
{
    Update([&] {
        // The shared entries and this record's own are cleared in a single Update.
        ClearShared();
        m_images.clear();
        m_zeroAnswers = m_badReports = 0;
    });
}
