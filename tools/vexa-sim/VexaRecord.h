#pragma once

#include "CutterRecord.h"
#include "VexaCutCommand.h"

#include <cstdint>
#include <vector>

// What the simulated cutter received, in order, for tests and the demo to inspect.
class VexaRecord : public CutterRecord {
public:
    void AddFirmwareRecord(const Bytes& payload);
    void CountUndecipherableCut();
    // Bytes that arrived at another line rate than the one the machine listened at.
    void CountGarbledBytes(size_t count);

    // Payloads of the acknowledged boot-loader records (the probe excluded).
    std::vector<Bytes> FirmwareRecords() const;
    int UndecipherableCuts() const;
    size_t GarbledBytes() const;

    void Clear();

private:
    std::vector<Bytes> m_firmwareRecords;
    int m_undecipherableCuts = 0;
    size_t m_garbledBytes = 0;
};
