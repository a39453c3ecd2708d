/*
 * Keeps the soak's account: Count and Fail during each period, ClosePeriod at each quiet point,
 * and Verdict once at the end. Operation counts start afresh every period, while failures add up
 * over the whole run. Each closed period's footprint and label are stored in order; index 1 is the
 * baseline that later periods are held to.
 */
#include "SoakTally.h"

void SoakTally::Fail(const std::string& machine, const std::string& kind, const std::string& why)
{
    ++m_failures;
    m_out << "FAILED " << machine << " " << kind << ": " << why << std::endl;
}

void SoakTally::ClosePeriod(const std::string& label, const BridgeFootprint& quiet)
{
    m_out << label << ":";
    // m_done is a map, so kinds print in name order; it is cleared below, so each line counts one
    // period only.
    for (const auto& [kind, count] : m_done)
        m_out << " " << kind << " " << count;
    m_out << " | failures " << m_failures << " | rss " << quiet.rssKb << " kB private " << quiet.privateKb
          << " kB | fds " << quiet.descriptors << " | threads " << quiet.threads << std::endl;
    m_done.clear();
    m_quiet.push_back(quiet);
    m_labels.push_back(label);
}

bool SoakTally::Verdict()
{
    bool passed = m_failures == 0;
    if (!passed)
        m_out << "verdict: " << m_failures << " operation(s) failed" << std::endl;
    for (const BridgeFootprint& quiet : m_quiet) {
        // One unreadable footprint fails the verdict whatever else was seen.
        if (!quiet.Complete()) {
            m_out << "verdict: the bridge's footprint could not be read from /proc" << std::endl;
            return false;
        }
    }
    // With fewer than three periods there is nothing after the baseline, so only failures decide.
    if (m_quiet.size() < 3) {
        m_out << "verdict: too short to judge growth (the first period warms up, the second is the baseline)"
              << std::endl;
        return passed;
    }
    const BridgeFootprint& base = m_quiet[1];
    // Each measure's highest later value, held to the baseline.
    const auto hold = [&](const std::string& what, long (*measure)(const BridgeFootprint&), long tolerance) {
        // The search starts at the first period after the baseline and keeps the earliest of equal
        // highs. With descriptors 12, 10, 10, 11, 10 the highest is 11 at index 3; 11 > 10 + 0, so
        // growth is reported.
        size_t highest = 2;
        for (size_t i = 3; i < m_quiet.size(); ++i)
            if (measure(m_quiet[i]) > measure(m_quiet[highest]))
                highest = i;
        if (measure(m_quiet[highest]) <= measure(base) + tolerance)
            return;
        passed = false;
        m_out << "verdict: " << what << " grew from " << measure(base) << " (" << m_labels[1] << ") to "
              << measure(m_quiet[highest]) << " (" << m_labels[highest] << ")" << std::endl;
    };
    if (m_judgeMemory) {
        hold("resident memory (kB)", [](const BridgeFootprint& f) { return f.rssKb; }, kMemoryToleranceKb);
        hold("private memory (kB)", [](const BridgeFootprint& f) { return f.privateKb; }, kMemoryToleranceKb);
    }
    // Descriptors and threads are always judged, with no tolerance.
    hold("open descriptors", [](const BridgeFootprint& f) { return static_cast<long>(f.descriptors); }, 0);
    hold("threads", [](const BridgeFootprint& f) { return static_cast<long>(f.threads); }, 0);
    m_out << "verdict: " << (passed ? "passed" : "FAILED") << " (baseline " << m_labels[1] << ": " << base.Describe()
          << "; memory "
          << (m_judgeMemory ? "tolerance " + std::to_string(kMemoryToleranceKb) + " kB" : "not judged over rounds") << ")"
          << std::endl;
    return passed;
}
