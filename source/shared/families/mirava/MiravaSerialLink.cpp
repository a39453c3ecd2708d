/*
 * Drives the machine's USB serial port through a ByteTransport, CTR-framed while a cipher is set.
 * Each operation copies the transport, framing and read wait into a State under m_mutex and works
 * on that copy without the lock, so a Close or SetSecure on another thread only changes what later
 * operations see. Plain reads loop on the transport until a read brings nothing, and answer reads
 * stop at the header's count. WriteReadAs writes and then reads, and it returns a failed write's
 * result without reading.
 */
#include "shared/families/mirava/MiravaSerialLink.h"

#include "platform/SerialPort.h"
#include "shared/families/mirava/MiravaMessage.h"
#include "shared/security/CtrLinkFraming.h"
#include "shared/transport/SerialLineTransport.h"
#include "shared/transport/SerialReadTimeout.h"

#include <algorithm>

namespace {

constexpr int kOpenReadTimeoutMs = 3000;

}  // namespace

std::shared_ptr<MiravaSerialLink> MiravaSerialLink::Open(int productId)
{
    auto line = OpenSerialPort(kVendorId, productId);
    if (!line)
        return nullptr;
    return std::make_shared<MiravaSerialLink>(std::make_shared<SerialLineTransport>(std::move(line)));
}

MiravaSerialLink::MiravaSerialLink(std::shared_ptr<ByteTransport> transport)
    : m_transport(std::move(transport)), m_readWait(SerialReadTimeout(kOpenReadTimeoutMs).Wait())
{
}

MiravaSerialLink::~MiravaSerialLink()
{
    Close();
}

MiravaSerialLink::State MiravaSerialLink::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return State{m_transport, m_framing, m_readWait};
}

int MiravaSerialLink::Write(const unsigned char* data, int length)
{
    const State state = Current();
    if (!state.transport || data == nullptr || length <= 0)
        return 0;
    if (state.framing)
        return std::clamp(state.framing->Write(*state.transport, data, length), 0, length);
    int written = 0;
    while (written < length) {
        const int count = state.transport->Write(data + written, length - written);
        // A transport write of 0 or less ends the loop; the bytes sent so far are returned, so a
        // short count means the rest did not go.
        if (count <= 0)
            break;
        written += count;
    }
    return written;
}

int MiravaSerialLink::Read(unsigned char* data, int length)
{
    return ReadAs(data, length, false);
}

int MiravaSerialLink::ReadAs(unsigned char* data, int length, bool answer)
{
    const State state = Current();
    if (!state.transport || data == nullptr || length <= 0)
        return 0;
    return state.framing ? ReadSecure(state, data, length) : ReadPlain(state, data, length, answer);
}

int MiravaSerialLink::ReadPlain(const State& state, unsigned char* data, int length, bool answer)
{
    int received = 0;
    // An answer is read header first, so that nothing after the bytes it counts is taken.
    int wanted = answer ? std::min(length, MiravaMessage::kHeaderSize) : length;
    while (received < wanted) {
        const int count = state.transport->Read(data + received, wanted - received, state.readWait);
        if (count <= 0)
            break;
        received += count;
        // The wanted length is recomputed after each piece: once 8 header bytes counting 4 are in
        // and the buffer holds 64, wanted becomes 12 and the loop ends at 12.
        if (answer)
            wanted = MiravaMessage::PlainAnswerLength(data, received, length);
    }
    // A read whose first 16 bytes are all zero reports kZeroBlock instead of its length.
    return MiravaMessage::IsZeroBlock(data, received) ? kZeroBlock : received;
}

int MiravaSerialLink::ReadSecure(const State& state, unsigned char* data, int length)
{
    return state.framing->ReadFitting(*state.transport, data, length, kMostAnnounced, state.readWait);
}

int MiravaSerialLink::WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return WriteReadAs(out, outLength, in, inLength, false);
}

int MiravaSerialLink::WriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    return WriteReadAs(out, outLength, in, inLength, true);
}

int MiravaSerialLink::WriteReadAs(const unsigned char* out, int outLength, unsigned char* in, int inLength, bool answer)
{
    if (outLength > 0) {
        const int written = Write(out, outLength);
        // A write that sent nothing returns 0 here, and no read is tried.
        if (written <= 0)
            return written;
    }
    return ReadAs(in, inLength, answer);
}

void MiravaSerialLink::SetReadTimeout(int milliseconds)
{
    // Converted before the lock is taken; only operations that take their State afterwards use the
    // new wait.
    const auto wait = SerialReadTimeout(milliseconds).Wait();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readWait = wait;
}

void MiravaSerialLink::SetSecure(std::shared_ptr<Crypto> crypto)
{
    std::shared_ptr<CtrLinkFraming> framing;
    // A null cipher leaves the framing empty, which makes later transfers plain.
    if (crypto)
        framing = std::make_shared<CtrLinkFraming>(std::move(crypto));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_framing = std::move(framing);
}

bool MiravaSerialLink::IsOpen() const
{
    const State state = Current();
    return state.transport && state.transport->IsConnected();
}

void MiravaSerialLink::Close()
{
    std::shared_ptr<ByteTransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a copy is taken under the lock, and m_transport stays set, so IsOpen afterwards
        // rests on the transport's IsConnected.
        transport = m_transport;
    }
    // Operations on other threads hold their own reference; closing ends their waits.
    if (transport)
        transport->Close();
}
