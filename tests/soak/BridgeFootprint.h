#pragma once

#include <string>

// What a running process holds, as /proc shows it: resident memory (all of it, and the part no
// other process shares), open descriptors and threads. A field the kernel did not give is -1.
struct BridgeFootprint {
    long rssKb = -1;
    long privateKb = -1;
    int descriptors = -1;
    int threads = -1;

    static BridgeFootprint Of(int pid);
    bool Complete() const { return rssKb >= 0 && privateKb >= 0 && descriptors >= 0 && threads >= 0; }
    std::string Describe() const;
};
