/*
 * Reaches the machine over two sockets. Open connects the control socket and asks for status,
 * going on only when the answer contains "#idle"; it then asks for the version, sends "*serial"
 * and opens the data socket, which carries every machine message after that. m_open, cleared by
 * Close, stops the read and write loops between pieces. The framing is fetched under its mutex
 * once per operation, so a change of cipher applies to the next operation.
 */
#include "shared/families/mirava/MiravaWifiLink.h"

#include "shared/families/mirava/WifiSocket.h"
#include "shared/security/CtrLinkFraming.h"

#include <algorithm>
#include <cstring>

namespace {

// Sends a control command and returns the answer's bytes (empty when none came).
std::string Ask(WifiSocket& control, const char* command)
{
    const auto length = static_cast<int>(std::strlen(command));
    // A write short of the whole command counts as no answer, and the caller gets an empty string.
    if (control.Write(reinterpret_cast<const unsigned char*>(command), length) != length)
        return {};
    unsigned char answer[MiravaWifiLink::kControlAnswerSize];
    // Only one read is taken, of at most 128 bytes.
    const int received = control.Read(answer, sizeof answer);
    return received > 0 ? std::string(reinterpret_cast<const char*>(answer), static_cast<size_t>(received))
                        : std::string();
}

// The version answer without its first character, up to a terminator the machine may have sent.
std::string VersionFrom(const std::string& answer)
{
    // An answer of one character or none holds no version; an answer "Xabc" followed by a zero
    // byte and more gives "abc".
    if (answer.size() < 2)
        return {};
    const std::string text = answer.substr(1);
    return text.substr(0, text.find('\0'));
}

}  // namespace

std::shared_ptr<MiravaWifiLink> MiravaWifiLink::Open(unsigned long address, int* status, std::string* version)
{
    auto control = std::make_unique<WifiSocket>(address, kControlPort);
    int result = control->Open();
    if (result == WifiSocket::kConnected) {
        // Any answer without "#idle", including none at all, makes the result kFailed.
        const bool free = Ask(*control, "*status").find("#idle") != std::string::npos;
        if (free) {
            const std::string versionAnswer = Ask(*control, "*version");
            // The version is stored only when an answer came; a one-character answer stores an
            // empty string.
            if (version != nullptr && !versionAnswer.empty())
                *version = VersionFrom(versionAnswer);
            // The answer to this command is read but not used.
            Ask(*control, "*serial");
            auto data = std::make_unique<WifiSocket>(address, kDataPort);
            result = data->Open();
            if (result == WifiSocket::kConnected) {
                if (status != nullptr)
                    *status = kOpened;
                // Built with new rather than make_shared because the constructor is private.
                return std::shared_ptr<MiravaWifiLink>(new MiravaWifiLink(std::move(control), std::move(data)));
            }
        } else {
            result = kFailed;
        }
    }
    // Every failed path ends here: the control socket is closed, and status gets the socket's own
    // result or kFailed.
    control->Close();
    if (status != nullptr)
        *status = result;
    return nullptr;
}

MiravaWifiLink::MiravaWifiLink(std::unique_ptr<WifiSocket> control, std::unique_ptr<WifiSocket> data)
    : m_control(std::move(control)), m_data(std::move(data))
{
}

MiravaWifiLink::~MiravaWifiLink()
{
    Close();
}

std::shared_ptr<CtrLinkFraming> MiravaWifiLink::Framing() const
{
    std::lock_guard<std::mutex> lock(m_framingMutex);
    return m_framing;
}

void MiravaWifiLink::SetSecure(std::shared_ptr<Crypto> crypto)
{
    std::lock_guard<std::mutex> lock(m_framingMutex);
    m_framing = crypto ? std::make_shared<CtrLinkFraming>(std::move(crypto)) : nullptr;
}

void MiravaWifiLink::SetReadTimeout(int milliseconds)
{
    // Only the data socket's wait changes; a secure read takes that wait from ReadWait on each
    // call.
    m_data->SetReadTimeout(milliseconds);
}

int MiravaWifiLink::Write(const unsigned char* data, int length)
{
    if (!m_open || data == nullptr || length <= 0)
        return 0;
    const auto framing = Framing();
    // The framing copy keeps its cipher alive for this write even if SetSecure replaces it in the
    // meantime.
    return framing ? framing->Write(*m_data, data, length) : WritePlain(data, length);
}

int MiravaWifiLink::WritePlain(const unsigned char* data, int length)
{
    int written = 0;
    // m_open is checked before each piece, so a Close on another thread ends the write with the
    // count sent so far.
    while (written < length && m_open) {
        const int sent = m_data->Write(data + written, length - written);
        if (sent <= 0)
            break;
        written += sent;
    }
    return written;
}

int MiravaWifiLink::Read(unsigned char* data, int length)
{
    return ReadAs(data, length, false);
}

int MiravaWifiLink::ReadAs(unsigned char* data, int length, bool answer)
{
    if (!m_open || data == nullptr || length <= 0)
        return 0;
    const auto framing = Framing();
    if (!framing)
        return ReadPlain(data, length, answer);
    return framing->ReadFitting(*m_data, data, length, kMostAnnounced, m_data->ReadWait());
}

int MiravaWifiLink::ReadPlain(unsigned char* data, int length, bool answer)
{
    int received = 0;
    // An answer is read header first, so that nothing after the bytes it counts is taken.
    int wanted = answer ? std::min(length, MiravaMessage::kHeaderSize) : length;
    while (received < wanted && m_open) {
        const int got = m_data->Read(data + received, wanted - received);
        if (got <= 0)
            break;
        received += got;
        // As on the serial link, a full header that counts 4 bytes, read into a 64-byte buffer,
        // sets wanted to 12.
        if (answer)
            wanted = MiravaMessage::PlainAnswerLength(data, received, length);
    }
    return MiravaMessage::IsZeroBlock(data, received) ? kZeroBlock : received;
}

int MiravaWifiLink::WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return WriteReadAs(out, outLength, in, inLength, false);
}

int MiravaWifiLink::WriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return WriteReadAs(out, outLength, in, inLength, true);
}

int MiravaWifiLink::WriteReadAs(const unsigned char* out, int outLength, unsigned char* in, int inLength, bool answer)
{
    if (outLength > 0) {
        const int written = Write(out, outLength);
        // A write that sent nothing, for example on a closed link, returns 0 here, and no read is
        // tried.
        if (written <= 0)
            return written;
    }
    return ReadAs(in, inLength, answer);
}

bool MiravaWifiLink::IsOpen() const
{
    // The flag and the data socket must both agree; the control socket is not asked.
    return m_open && m_data->IsConnected();
}

void MiravaWifiLink::Close()
{
    // The flag is cleared before the sockets close, so loops on other threads stop at their next
    // check.
    m_open = false;
    m_data->Close();
    m_control->Close();
}
