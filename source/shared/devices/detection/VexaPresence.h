#pragma once

// The serial cutter detector's presence question, answered by the FTDI transport: true when at
// least one FTDI device is listed and the first one's description can be read.
class VexaPresence {
public:
    virtual ~VexaPresence() = default;
    virtual bool IsVexaAttached() = 0;
};
