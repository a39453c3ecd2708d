/*
 * Appends what the machine received to this record's lists through CutterRecord's Update and
 * copies them out through Read. Clear also calls ClearShared for the data the base keeps.
 */
#include "MiravaSimRecord.h"

void MiravaSimRecord::AddCode(uint32_t code)
{
    Update([&] { m_codes.push_back(code); });
}

void MiravaSimRecord::AddPing()
{
    // Taken before Update and measured from the record's construction, using the steady clock.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    Update([&] { m_pings.push_back(since.count()); });
}

void MiravaSimRecord::AddParserText(const std::string& text)
{
    Update([&] { m_parserTexts.push_back(text); });
}

void MiravaSimRecord::Clear()
{
    Update([&] {
        ClearShared();
        m_codes.clear();
        m_pings.clear();
        m_parserTexts.clear();
    });
}

std::vector<uint32_t> MiravaSimRecord::Codes() const { return Read(m_codes); }

std::vector<int64_t> MiravaSimRecord::Pings() const { return Read(m_pings); }

std::vector<std::string> MiravaSimRecord::ParserTexts() const { return Read(m_parserTexts); }
