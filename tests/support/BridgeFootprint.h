#pragma once

#include <string>

// What a running process holds, as /proc shows it: resident memory (all of it, and the part it has
// written and no other process shares), open descriptors and threads. A field the kernel did not
// give is -1.
struct BridgeFootprint {
    long rssKb = -1;
    // Private_Dirty: the heap, stacks and written data. Private_Clean is left out: it holds the
    // program's own text while no other process runs the same file, and moves into the shared count
    // whenever one does (a test beside the soak), which is no change of the bridge's.
    long privateKb = -1;
    int descriptors = -1;
    int threads = -1;

    static BridgeFootprint Of(int pid);
    bool Complete() const { return rssKb >= 0 && privateKb >= 0 && descriptors >= 0 && threads >= 0; }
    std::string Describe() const;
};
