/*
 * Reads a process's resident and private-dirty memory from /proc/PID/smaps_rollup, and counts its
 * open descriptors and threads as the entries of its fd and task folders; any value it cannot read
 * stays -1.
 */
#include "BridgeFootprint.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Entries of a /proc folder (descriptors, threads); -1 when it cannot be read.
int EntriesIn(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return -1;
    int count = 0;
    // increment takes an error code, so a folder that vanishes mid-walk gives -1 rather than a
    // throw or a partial count.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            return -1;
        ++count;
    }
    return count;
}

}  // namespace

BridgeFootprint BridgeFootprint::Of(int pid)
{
    const std::string root = "/proc/" + std::to_string(pid);
    BridgeFootprint footprint;
    // If the process is gone the file does not open, getline fails at once, and both memory fields
    // stay -1.
    std::ifstream rollup(root + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string name;
        long kb = -1;
        // A line such as "Rss:  12345 kB" yields name "Rss:" and kb 12345; a line whose second
        // field is not a number is skipped.
        if (!(fields >> name >> kb))
            continue;
        if (name == "Rss:")
            footprint.rssKb = kb;
        else if (name == "Private_Dirty:")
            footprint.privateKb = kb;
    }
    footprint.descriptors = EntriesIn(root + "/fd");
    footprint.threads = EntriesIn(root + "/task");
    return footprint;
}

std::string BridgeFootprint::Describe() const
{
    return "rss " + std::to_string(rssKb) + " kB, private " + std::to_string(privateKb) + " kB, descriptors " +
           std::to_string(descriptors) + ", threads " + std::to_string(threads);
}
