#include "shared/transfer/PacketPut.h"

#include "platform/Sleeper.h"
#include "shared/common/BridgeLog.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraPutStream.h"
#include "shared/transfer/TransferProgress.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPacedBlock = 65536;

}  // namespace

void PacketPut::Run(WandraPutStream& put, Options options)
{
    uint32_t pacedBlocks = 0;
    bool stopped = false;
    while (m_opened) {
        if (!m_inProgress) {
            stopped = true;
            break;
        }
        const uint32_t before = put.Transferred();
        const auto packet = put.Next();
        if (!packet)
            break;
        if (put.Transferred() / kPacedBlock > pacedBlocks) {
            ++pacedBlocks;
            if (options.pace > 0ms)
                ProtocolSleep(options.pace);
        }
        const bool last = !packet->MoreFollow();
        // The client may send its next transfer as soon as it has the answer to the last packet:
        // where a receive thread hands that answer on, the put is over before it.
        if (last && options.answersElsewhere)
            m_inProgress = false;
        m_driver.SendPutPacket(*packet);
        if (put.Transferred() != before && put.Transferred() % 100 == 0) {
            const auto progress = TransferProgress::Message(put.Transferred(), put.FileSize());
            m_driver.ReportPut(progress.data(), static_cast<int>(progress.size()));
        }
        if (last)
            break;
    }
    if (m_opened) {
        if (stopped || put.Failed())
            FinishStopped(put.Failed(), !options.answersElsewhere);
        else if (!options.answersElsewhere)
            AwaitAnswer();
    }
    if (put.Failed() || !m_opened)
        LogWarning("file put failed after %u of %u bytes", put.Transferred(), put.FileSize());
    else if (stopped)
        LogInfo("file put stopped after %u of %u bytes", put.Transferred(), put.FileSize());
    else
        LogInfo("file put of %u bytes sent to the machine", put.FileSize());
    m_inProgress = false;
}

void PacketPut::FinishStopped(bool failed, bool readAnswer)
{
    // A packet of zeros ends the machine's side of the put.
    m_driver.SendPutPacket(WandraPacket());
    WandraPacket answer;
    const int count = readAnswer ? m_driver.ReceivePutAnswer(answer) : 0;
    // The put is over before the client hears of it, so that its next request is taken.
    m_inProgress = false;
    if (count > 0 && !failed)
        m_driver.ReportPut(answer.Data(), WandraPacket::kSize);
    if (failed)
        ReportFailure();
}

void PacketPut::AwaitAnswer()
{
    WandraPacket answer = WandraPacket::Command(0x05, "error");
    m_driver.SetPutAnswerReadTimeout(kAnswerReadTimeout);
    for (int reads = 0; reads < kMostAnswerReads && m_inProgress && m_opened; ++reads) {
        ProtocolSleep(std::chrono::milliseconds(kAnswerReadTimeout));
        if (m_driver.ReceivePutAnswer(answer) != 0)
            break;
    }
    m_driver.RestoreReadTimeout();
    m_inProgress = false;
    m_driver.ReportPut(answer.Data(), WandraPacket::kSize);
}

void PacketPut::ReportFailure()
{
    const unsigned char failed[] = {0x02, 'e', 'r'};
    m_driver.ReportPut(failed, sizeof failed);
}
