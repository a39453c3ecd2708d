#pragma once

// How the device manager tells a driver which transport its unit presents. A driver overrides
// the settings that apply to it; the others mean nothing to it.
class TransportSetup {
public:
    virtual ~TransportSetup() = default;
    // The unit is (on) or is not (off) in its HID presentation.
    virtual void SetHidMode(bool) {}
    // The unit presents itself as a USB CDC serial line.
    virtual void SetUseCDCMode(bool) {}
};
