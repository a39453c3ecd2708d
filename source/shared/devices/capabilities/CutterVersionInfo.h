#pragma once

// The firmware version a cutter reports as two bytes, read by the announcement. A cutter whose
// version is unknown is announced with a stand-in version, which the driver keeps from then on.
class CutterVersionInfo {
public:
    virtual ~CutterVersionInfo() = default;
    // Whether the machine has told its version (each cutter family has its own rule).
    virtual bool GetHasVersion() const = 0;
    virtual unsigned char GetMajorVersion() const = 0;
    virtual unsigned char GetMinorVersion() const = 0;
    virtual void SetMajorVersion(unsigned char version) = 0;
    virtual void SetMinorVersion(unsigned char version) = 0;
};
