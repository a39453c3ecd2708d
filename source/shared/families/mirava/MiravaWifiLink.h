#pragma once

#include "shared/families/mirava/MiravaLink.h"
#include "shared/families/mirava/MiravaMessage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CtrLinkFraming;
class WifiSocket;

// A print-and-cut machine on the network: a control connection that asks whether the machine is
// free, and a data connection that carries the machine messages.
class MiravaWifiLink : public MiravaLink {
public:
    static constexpr int kControlPort = 7007;
    static constexpr int kDataPort = 7008;
    // Results of Open, as WifiSocket::Open gives them.
    static constexpr int kOpened = 1;
    static constexpr int kFailed = 2;
    static constexpr int kTimedOut = 3;
    // Control answers are read into a buffer of this size.
    static constexpr int kControlAnswerSize = 128;
    // A secure answer announcing this many bytes or more is refused.
    static constexpr uint32_t kMostAnnounced = MiravaMessage::kMostAnnounced;

    // Connects to the machine, asks whether it is free and for its version, then opens the data
    // connection. status: kOpened, kFailed (a failed connection or a machine that is not free) or
    // kTimedOut; the link only with kOpened.
    static std::shared_ptr<MiravaWifiLink> Open(unsigned long address, int* status, std::string* version);
    ~MiravaWifiLink() override;
    MiravaWifiLink(const MiravaWifiLink&) = delete;
    MiravaWifiLink& operator=(const MiravaWifiLink&) = delete;

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* data, int length) override;
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    int WriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    void SetReadTimeout(int milliseconds) override;
    void SetSecure(std::shared_ptr<Crypto> crypto) override;
    bool IsOpen() const override;
    void Close() override;

private:
    MiravaWifiLink(std::unique_ptr<WifiSocket> control, std::unique_ptr<WifiSocket> data);
    std::shared_ptr<CtrLinkFraming> Framing() const;
    int WritePlain(const unsigned char* data, int length);
    int ReadAs(unsigned char* data, int length, bool answer);
    int WriteReadAs(const unsigned char* out, int outLength, unsigned char* in, int inLength, bool answer);
    // An answer read stops at the length its header counts.
    int ReadPlain(unsigned char* data, int length, bool answer);

    const std::unique_ptr<WifiSocket> m_control;
    const std::unique_ptr<WifiSocket> m_data;
    std::atomic<bool> m_open{true};
    mutable std::mutex m_framingMutex;  // guards m_framing
    std::shared_ptr<CtrLinkFraming> m_framing;
};
