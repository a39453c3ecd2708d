#include "ProcessMemory.h"

#include <fstream>
#include <sstream>
#include <string>

ProcessMemory ProcessMemory::Of(int pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory memory;
    // The first line names the address range the figures cover; each other line is "Name: N kB".
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string name;
        double kilobytes = 0;
        if (!(fields >> name >> kilobytes))
            continue;
        const double megabytes = kilobytes / 1024.0;
        if (name == "Rss:")
            memory.rss = megabytes;
        else if (name == "Pss:")
            memory.pss = megabytes;
        else if (name == "Private_Clean:" || name == "Private_Dirty:")
            memory.privateBytes += megabytes;
    }
    return memory;
}
