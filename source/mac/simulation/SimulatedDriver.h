#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/NetworkMachine.h"
#include "shared/devices/capabilities/TextVersionInfo.h"
#include "shared/devices/capabilities/TransportSetup.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// How a simulated machine behaves.
struct SimulatedDriverScript {
    // Open() calls that fail before one succeeds; negative: it never opens.
    int openFailures = 0;
    // When not 0, connecting over the network fails with this failure code.
    int socketFailure = 0;
    // Cutter version (major, minor) and print-and-cut version text; what ReadVersion finds.
    unsigned char majorVersion = 0;
    unsigned char minorVersion = 0;
    std::string versionText;
    std::string readVersionText;
    bool upgradeLock = false;
    // The status the machine announces itself with when it has been initialised.
    int initializeStatus = 1;
};

// A scriptable stand-in for a machine driver of any type, for machine families whose driver is not
// built and for tests of the device manager and the announcements. It records what the bridge
// asked of it and echoes every client message back to the client.
class SimulatedDriver : public Device,
                        public CutterVersionInfo,
                        public TextVersionInfo,
                        public NetworkMachine,
                        public FirmwareUpgradeLocking,
                        public TransportSetup {
public:
    SimulatedDriver(DeviceType type, const char* id, SimulatedDriverScript script);

    bool Open() override;
    int Write(unsigned char* data, int len, unsigned char* reply, int* replyLen) override;
    void Close() override;
    void ProcessMessage(unsigned char* data, int len) override;
    void Initialize() override;

    // Cutters: has a version by their family's rule; print-and-cut machines: a non-empty text.
    bool GetHasVersion() const override;
    unsigned char GetMajorVersion() const override { return m_major; }
    unsigned char GetMinorVersion() const override { return m_minor; }
    void SetMajorVersion(unsigned char version) override { m_major = version; }
    void SetMinorVersion(unsigned char version) override { m_minor = version; }
    std::string GetVersion() const override;
    std::string ReadVersion() override;

    bool OpenSocket(unsigned long address, int* reason) override;
    void CloseSocket() override;
    void SetInPrintCutProcess(bool inProcess) override { m_inPrintCut = inProcess; }

    bool GetFirmwareUpgradeLock() const override { return m_script.upgradeLock; }

    void SetHidMode(bool on) override { m_hidMode = on; }
    void SetUseCDCMode(bool on) override { m_cdcMode = on; }

    // What the bridge did.
    int OpenCalls() const { return m_openCalls; }
    int InitializeCalls() const { return m_initializeCalls; }
    int ReadVersionCalls() const { return m_readVersionCalls; }
    int CloseSocketCalls() const { return m_closeSocketCalls; }
    bool HidMode() const { return m_hidMode; }
    bool CdcMode() const { return m_cdcMode; }
    bool InPrintCut() const { return m_inPrintCut; }
    unsigned long SocketAddress() const { return m_address; }
    std::vector<std::vector<unsigned char>> Messages() const;

private:
    const SimulatedDriverScript m_script;
    std::atomic<unsigned char> m_major;
    std::atomic<unsigned char> m_minor;
    std::atomic<int> m_openCalls{0};
    std::atomic<int> m_initializeCalls{0};
    std::atomic<int> m_readVersionCalls{0};
    std::atomic<int> m_closeSocketCalls{0};
    std::atomic<bool> m_hidMode{false};
    std::atomic<bool> m_cdcMode{false};
    std::atomic<bool> m_inPrintCut{true};
    std::atomic<unsigned long> m_address{0};
    mutable std::mutex m_mutex;  // guards the version text and the messages
    std::string m_versionText;
    std::vector<std::vector<unsigned char>> m_messages;
};
