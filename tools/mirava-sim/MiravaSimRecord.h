#pragma once

#include "CutterRecord.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What a simulated print-and-cut machine received, in order, for tests and the demo to inspect:
// beside what every cutter records, the codes of its machine messages, the times of the keep-alive
// pings and the texts of its parser's packets. Cut coordinates are kept in thousandths, as the
// machine's cut text carries three decimals.
class MiravaSimRecord : public CutterRecord {
public:
    MiravaSimRecord() : m_start(std::chrono::steady_clock::now()) {}

    void AddCode(uint32_t code);
    void AddPing();
    void AddParserText(const std::string& text);
    // Empties the record, handshake count included: a machine that runs for long (a soak) would
    // otherwise keep everything it ever received.
    void Clear();

    std::vector<uint32_t> Codes() const;
    // Milliseconds since the record began, one per ping.
    std::vector<int64_t> Pings() const;
    std::vector<std::string> ParserTexts() const;

private:
    const std::chrono::steady_clock::time_point m_start;
    std::vector<uint32_t> m_codes;
    std::vector<int64_t> m_pings;
    std::vector<std::string> m_parserTexts;
};
