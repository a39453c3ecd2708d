#include "shared/devices/Device.h"

#include "shared/cutting/PathTextInterpreter.h"
#include "shared/families/MachineFamilies.h"

#include <cmath>
#include <cstring>

namespace {

const unsigned char kRestartNotice[] = {0x52, 0x53, 0xFF, 0xFF, 0xFF};
const unsigned char kCutterFailure[] = {0x04, 0x01, 0x01, 0x00, 0x00};
const unsigned char kCutterSuccess[] = {0x04, 0x00, 0x00, 0x00, 0x00};
const unsigned char kPauseAcknowledgment[] = {0x44, 0x4F, 0xFF, 0xFF, 0xFF};
constexpr int kRestartResult = -6;
constexpr int kStoppedResult = -1;

void PutLittleEndian(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

Device::Device(const char* id)
{
    std::memset(m_deviceId, 0, sizeof(m_deviceId));
    if (id != nullptr)
        std::strncpy(m_deviceId, id, kMaxDeviceIdLength);
}

Device::~Device()
{
    // A job holds its device, so the last owner can be the cutting thread itself.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_cutThread.joinable()) {
        if (m_cutThread.get_id() == std::this_thread::get_id())
            m_cutThread.detach();
        else
            m_cutThread.join();
    }
}

int Device::SendCutCommand(Encryptor::CutType, float, float, int)
{
    return 0;
}

void Device::CancelHandshake()
{
    m_handshakeActive = false;
    m_handshakeCancelled = true;
}

CutStyle Device::Style() const
{
    const MachineFamily* family = MachineFamilies::ForDriverType(m_deviceType);
    return family != nullptr ? family->Cutting() : CutStyle();
}

bool Device::ComparePointsRounded(const ZerithPoint& a, const ZerithPoint& b) const
{
    if (Style().coarsePointComparison) {
        // Equal when both differences truncate to 0; written as a range so that huge or NaN
        // coordinates never reach an integer conversion.
        const float dx = a.x - b.x;
        const float dy = a.y - b.y;
        return std::fabs(dx) < 1.0f && std::fabs(dy) < 1.0f;
    }
    return std::fabs(static_cast<double>(a.x) - b.x) < 0.001 && std::fabs(static_cast<double>(a.y) - b.y) < 0.001;
}

void Device::SendToClient(const unsigned char* data, int len)
{
    std::vector<unsigned char> copy(data, data + len);
    m_dataReadSignal(SharedThis(), m_deviceIndex, copy.data(), len);
}

void Device::ProcessDrawCommand(const unsigned char* text, int len)
{
    bool paused;
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        paused = m_jobState == JobState::Paused;
    }
    // A paused job's remaining segments must not run into the new job's moves.
    if (paused)
        StopCutThread();
    JoinCutThread();
    m_stopCut = false;
    m_pauseCut = false;

    std::vector<CutPoint> segments;
    const auto parsed = PathTextInterpreter::Parse(reinterpret_cast<const char*>(text),
                                                   len > 0 ? static_cast<std::size_t>(len) : 0, segments);
    if (parsed == PathTextInterpreter::Result::TooManySegments) {
        ReportJobResult(false);
        return;
    }
    if (segments.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_cutMutex);
        m_cutList.insert(m_cutList.end(), segments.begin(), segments.end());
    }
    StartCutThread();
}

void Device::StartCutThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_cutThread.joinable())
        m_cutThread.join();
    {
        std::lock_guard<std::mutex> jobLock(m_jobMutex);
        m_jobState = JobState::Running;
    }
    m_cutThread = std::thread([self = SharedThis()] { self->CuttingThread(); });
}

void Device::JoinCutThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_cutThread.joinable() && m_cutThread.get_id() != std::this_thread::get_id())
        m_cutThread.join();
}

void Device::CuttingThread()
{
    const int result = HandleCommands();
    if (result == kRestartResult)
        SendToClient(kRestartNotice, sizeof(kRestartNotice));
    ReportJobResult(result >= 0);
    std::lock_guard<std::mutex> lock(m_jobMutex);
    m_jobState = JobState::Idle;
    m_parked = false;
    m_jobChanged.notify_all();
}

void Device::ReportJobResult(bool success)
{
    if (Style().cutterJobResult) {
        if (success)
            SendToClient(kCutterSuccess, sizeof(kCutterSuccess));
        else
            SendToClient(kCutterFailure, sizeof(kCutterFailure));
    }
    // Job-end packet: packet header (type 3, header size 8), then the job-end code and the status.
    unsigned char jobEnd[16];
    PutLittleEndian(jobEnd, 3);
    PutLittleEndian(jobEnd + 4, 8);
    PutLittleEndian(jobEnd + 8, 0x48);
    PutLittleEndian(jobEnd + 12, success ? 1 : 0);
    SendToClient(jobEnd, sizeof(jobEnd));
}

void Device::SendPauseAcknowledgment()
{
    SendToClient(kPauseAcknowledgment, sizeof(kPauseAcknowledgment));
}

Device::Gate Device::PassPauseGate()
{
    std::unique_lock<std::mutex> lock(m_jobMutex);
    if (m_stopCut)
        return Gate::Stop;
    if (!m_pauseCut)
        return Gate::Continue;
    m_parked = true;
    m_jobState = JobState::Paused;
    m_jobChanged.notify_all();
    // A resume followed at once by a pause sets the flag again before this thread goes on: it then
    // waits on here, or comes back here from GoOn.
    m_jobChanged.wait(lock, [this] { return m_stopCut || !m_pauseCut; });
    return m_stopCut ? Gate::Stop : Gate::Resumed;
}

bool Device::GoOn()
{
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_stopCut || m_pauseCut)
        return false;
    m_parked = false;
    return true;
}

int Device::HandleCommands()
{
    JobCursor cursor;
    bool complete = false;
    for (;;) {
        const Gate gate = PassPauseGate();
        if (gate == Gate::Stop)
            break;
        if (gate == Gate::Resumed)
            cursor.penDown = false;  // the machine lowers the blade again where the job goes on
        std::lock_guard<std::mutex> lock(m_cutMutex);
        if (!GoOn())
            continue;  // a stop or pause came while this thread waited for the cut list
        if (cursor.position >= m_cutList.size()) {
            complete = true;
            break;
        }
        if (!m_opened) {
            // The transport closed under the job: segments were left unsent.
            cursor.result = kStoppedResult;
            break;
        }
        SendSegment(cursor);
        if (cursor.result < 0)
            break;
    }

    if (complete && !m_stopCut && cursor.result >= 0 && ComparePointsRounded(cursor.firstPoint, cursor.lastPoint)) {
        std::lock_guard<std::mutex> lock(m_cutMutex);
        SendOvercut(cursor);
    }

    std::lock_guard<std::mutex> lock(m_cutMutex);
    m_cutList.clear();
    if (m_stopCut)
        cursor.result = kStoppedResult;
    return cursor.result;
}

int Device::Send(Encryptor::CutType type, const ZerithPoint& point, int waitHint)
{
    return SendCutCommand(type, point.x, point.y, waitHint);
}

void Device::SendSegment(JobCursor& cursor)
{
    const CutPoint& segment = m_cutList[cursor.position];
    if (cursor.first) {
        // The blade-down command that follows always runs; its result stands for both.
        cursor.result = Send(Encryptor::MoveTo, segment.from, kLongWait);
        cursor.firstPoint = segment.from;
        cursor.first = false;
    }
    // Curves come as whole groups of four segments.
    if (segment.curve && cursor.position + 3 < m_cutList.size())
        SendCurve(cursor);
    else
        SendStraight(cursor);
}

void Device::SendCurve(JobCursor& cursor)
{
    ZerithPoint& p0 = m_cutList[cursor.position].from;
    ZerithPoint& p1 = m_cutList[cursor.position + 1].to;
    ZerithPoint& p2 = m_cutList[cursor.position + 2].to;
    ZerithPoint& p3 = m_cutList[cursor.position + 3].to;
    if (Style().curveNudges) {
        if (p1 == p0)
            p1.y += 0.02f;
        if (p1 == p2)
            p2.y += 0.01f;
        if (p2 == p3)
            p2.x += 0.01f;
        p0.x += 0.01f;
        p0.y += 0.01f;
    }
    int& result = cursor.result;
    if (!cursor.penDown) {
        cursor.penDown = true;
        result = Send(Encryptor::CurveStart, p1, kShortWait);
    }
    if (result >= 0)
        result = Send(Encryptor::CutCurve, p0, kShortWait);
    if (result >= 0)
        result = Send(Encryptor::CutCurve, p1, kShortWait);
    if (result >= 0)
        result = Send(Encryptor::CutCurve, p2, kShortWait);
    if (result >= 0)
        result = Send(Encryptor::CutCurve, p3, kLongWait);
    if (result >= 0) {
        cursor.lastPoint = p3;
        cursor.position += 4;
    }
}

void Device::SendStraight(JobCursor& cursor)
{
    const CutPoint& segment = m_cutList[cursor.position];
    int& result = cursor.result;
    if (!cursor.penDown) {
        result = Send(Encryptor::LineStart, segment.from, kShortWait);
        cursor.penDown = true;
    }
    if (result >= 0)
        result = Send(Encryptor::CutLine, segment.to, kLongWait);
    if (result >= 0) {
        cursor.lastPoint = segment.to;
        cursor.position += 1;
    }
}

void Device::SendOvercut(JobCursor& cursor)
{
    // The overcut cuts the job's first stroke after its opening move once more, so that a closed
    // path is cut through where it meets itself.
    if (m_cutList.size() < 2)
        return;
    const bool cutThenEnd = Style().overcutAsCutThenEnd;
    int& result = cursor.result;
    CutPoint& stroke = m_cutList[1];
    if (!stroke.curve) {
        result = Send(cutThenEnd ? Encryptor::CutLine : Encryptor::LineEnd, stroke.to, kLongWait);
        if (cutThenEnd && result >= 0)
            result = Send(Encryptor::LineEnd, stroke.to, kLongWait);
        return;
    }
    // The curve is read from the second segment and the three after it.
    if (m_cutList.size() < 5)
        return;
    const ZerithPoint& p0 = stroke.from;
    ZerithPoint& p1 = m_cutList[2].to;
    ZerithPoint& p2 = m_cutList[3].to;
    const ZerithPoint& p3 = m_cutList[4].to;
    if (p1 == p0)
        p1.y += 0.01f;
    if (p1 == p2)
        p2.y += 0.01f;
    if (p2 == p3)
        p2.x += 0.01f;
    const Encryptor::CutType type = cutThenEnd ? Encryptor::CutCurve : Encryptor::CurveEnd;
    result = Send(type, p0, kShortWait);
    if (result >= 0)
        result = Send(type, p1, kShortWait);
    if (result >= 0)
        result = Send(type, p2, kShortWait);
    if (result >= 0)
        result = Send(type, p3, kLongWait);
    if (cutThenEnd && result >= 0)
        result = Send(Encryptor::CurveEnd, p3, kLongWait);
}

void Device::StopCutThread()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_stopCut = true;
        m_jobChanged.notify_all();
    }
    // A running or paused job ends after the segment in progress and reports its failure itself.
    JoinCutThread();
    std::lock_guard<std::mutex> lock(m_cutMutex);
    m_cutList.clear();
}

void Device::PauseCutThread()
{
    {
        std::unique_lock<std::mutex> lock(m_jobMutex);
        if (m_jobState != JobState::Running || m_stopCut)
            return;
        m_pauseCut = true;
        if (m_parked) {
            // Resumed, but the cutting thread has sent nothing since: it waits on where it stands.
            m_jobState = JobState::Paused;
        } else {
            m_jobChanged.wait(lock, [this] { return m_jobState != JobState::Running; });
            if (m_jobState != JobState::Paused) {
                // The job came to its end before it reached a pause point and has reported that.
                m_pauseCut = false;
                return;
            }
        }
    }
    SendPauseAcknowledgment();
}

void Device::ResumeCutThread()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        if (m_jobState != JobState::Paused || m_stopCut)
            return;
        m_jobState = JobState::Running;
    }
    // Acknowledged before the cutting thread may go on, so that the acknowledgment precedes the
    // job's own reports; the job counts as running already, so a second resume is not acknowledged.
    SendPauseAcknowledgment();
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_jobState == JobState::Running) {
        m_pauseCut = false;
        m_jobChanged.notify_all();
    }
}
