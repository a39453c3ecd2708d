#include "shared/devices/Device.h"

#include "platform/MemoryRelease.h"
#include "shared/common/BridgeLog.h"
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
// A job whose segments took this many bytes or more leaves enough freed memory behind to be worth
// handing back to the system.
constexpr std::size_t kLargeJobSegments = kOwnMappingThreshold / sizeof(CutPoint);

// Set on a cutting thread whose device was destroyed on it (its job held the last reference): the
// thread must not touch the device again.
thread_local bool t_deviceEndedHere = false;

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
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_cutThread.joinable())
        return;
    if (m_cutThread.get_id() == std::this_thread::get_id()) {
        // A job holds its device, so the last owner can be the cutting thread itself.
        t_deviceEndedHere = true;
        m_cutThread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> jobLock(m_jobMutex);
        m_endThread = true;
        m_jobChanged.notify_all();
    }
    m_cutThread.join();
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
    WaitForJobEnd();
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
        // Taken over whole rather than copied: a large job's segments exist once.
        if (m_cutList.empty())
            m_cutList.swap(segments);
        else
            m_cutList.insert(m_cutList.end(), segments.begin(), segments.end());
    }
    StartCutThread();
}

void Device::StartCutThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    {
        std::lock_guard<std::mutex> jobLock(m_jobMutex);
        m_jobState = JobState::Running;
        m_jobOwner = SharedThis();
        // A thread told to end that has not yet ended takes this job and goes on waiting after it.
        m_endThread = false;
        if (m_threadAlive) {
            m_jobChanged.notify_all();
            return;
        }
        m_threadAlive = true;
    }
    // A thread that ended after a stop is joined before its successor starts.
    if (m_cutThread.joinable())
        m_cutThread.join();
    m_cutThread = std::thread([this] { CuttingLoop(); });
}

void Device::WaitForJobEnd()
{
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_cutThread.get_id() == std::this_thread::get_id())
            return;
    }
    std::unique_lock<std::mutex> lock(m_jobMutex);
    m_jobChanged.wait(lock, [this] { return m_jobState == JobState::Idle; });
}

void Device::EndCutThread()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    {
        std::lock_guard<std::mutex> jobLock(m_jobMutex);
        m_endThread = true;
        m_jobChanged.notify_all();
    }
    if (m_cutThread.joinable() && m_cutThread.get_id() != std::this_thread::get_id())
        m_cutThread.join();
}

void Device::CuttingLoop()
{
    for (;;) {
        std::shared_ptr<Device> self;
        {
            std::unique_lock<std::mutex> lock(m_jobMutex);
            // A job handed over before an end was asked for is still run (a stop ends it at once,
            // and it reports that).
            m_jobChanged.wait(lock, [this] { return m_jobOwner || m_endThread; });
            if (!m_jobOwner) {
                m_threadAlive = false;
                return;
            }
            self = std::move(m_jobOwner);
        }
        RunJob();
        self.reset();
        if (t_deviceEndedHere)
            return;
    }
}

void Device::RunJob()
{
    const int result = HandleCommands();
    if (result == kRestartResult)
        SendToClient(kRestartNotice, sizeof(kRestartNotice));
    if (result >= 0)
        LogInfo("cut job on machine %d done", GetDeviceIndex());
    else
        LogWarning("cut job on machine %d %s", GetDeviceIndex(), result == kStoppedResult ? "stopped" : "failed");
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
        // The transport closed under the job, or before the job began (a close that crossed the
        // hand-over may have emptied the list already): the job was not cut.
        if (!m_opened && (cursor.first || cursor.position < m_cutList.size())) {
            cursor.result = kStoppedResult;
            break;
        }
        if (cursor.position >= m_cutList.size()) {
            complete = true;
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
    ReleaseCutList();
    if (m_stopCut)
        cursor.result = kStoppedResult;
    return cursor.result;
}

void Device::ReleaseCutList()
{
    const bool large = m_cutList.capacity() >= kLargeJobSegments;
    std::vector<CutPoint>().swap(m_cutList);
    if (large)
        ReturnFreedMemory();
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
    // A running or paused job ends after the segment in progress and reports its failure itself;
    // then the thread ends, so that a closed machine keeps no thread of before.
    EndCutThread();
    std::lock_guard<std::mutex> lock(m_cutMutex);
    ReleaseCutList();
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
