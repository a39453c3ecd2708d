#pragma once

// A process's resident memory from /proc/<pid>/smaps_rollup, in MB: what it holds (RSS), its share
// of what it holds with others (PSS), and what only it holds (private, clean and dirty).
struct ProcessMemory {
    double rss = 0;
    double pss = 0;
    double privateBytes = 0;

    // All zero when the process cannot be read.
    static ProcessMemory Of(int pid);
};
