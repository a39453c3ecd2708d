#pragma once

// A machine reached over the network instead of USB.
class NetworkMachine {
public:
    virtual ~NetworkMachine() = default;
    // Connects to the machine at an IPv4 address (a 32-bit number). On failure returns false and
    // leaves the transport's failure code in *reason (which the caller presets to 1).
    virtual bool OpenSocket(unsigned long address, int* reason) = 0;
    virtual void CloseSocket() = 0;
    virtual void SetInPrintCutProcess(bool inProcess) = 0;
};
