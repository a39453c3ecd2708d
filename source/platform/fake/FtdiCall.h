#pragma once

#include <cstdint>
#include <string>

// One call the host made on the fake FTDI library, as recorded for tests.
struct FtdiCall {
    enum Kind { Open, OpenRefused, Close, BaudRate, Divisor, FlowControlNone, Line8N1, Timeouts };

    Kind kind;
    std::string serialNumber;
    // BaudRate: the rate; Divisor: the raw divisor; Timeouts: read ms (value) and write ms (value2).
    int64_t value = 0;
    int64_t value2 = 0;
};
