#pragma once

// A machine whose firmware upgrade holds a lock: while it is held the machine is left alone.
class FirmwareUpgradeLocking {
public:
    virtual ~FirmwareUpgradeLocking() = default;
    virtual bool GetFirmwareUpgradeLock() const = 0;
};
