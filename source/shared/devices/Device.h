#pragma once

#include "shared/common/Sharable.h"
#include "shared/cutting/CutPoint.h"
#include "shared/cutting/Encryptor.h"
#include "shared/cutting/ZerithPoint.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct CutStyle;

// The abstract machine driver. Every family's driver derives from it. It holds what all machines
// share: identity and place in the device manager's list, open and announced states, the signals
// through which a driver talks to the manager, and the cut job: the segments the path-text
// interpreter makes from the client's draw message, sent by a cutting thread of the device's own.
// The cutting thread is started by the first job and then waits for the next one, until a stop
// (or the driver's Close, or the device's end) ends it.
//
// A Device must be owned by a std::shared_ptr: it passes shared ownership of itself with every
// signal, and a running cut job keeps its device alive (a waiting cutting thread does not).
class Device : public Sharable<Device> {
public:
    enum DeviceType {
        Wandra = 0,     // handheld designer
        Vexa = 1,       // serial cutter
        Mirava = 2,     // print-and-cut machine
        MiravaHid = 3,  // its HID variant
        Brask = 4,      // second-generation cutter
        BraskHid = 5,   // only as a detector report
    };

    // Longest identifier kept; longer ones are cut.
    static constexpr int kMaxDeviceIdLength = 127;
    // Wait hints passed with each cut command: the first move and the last point of every line or
    // curve, and every other point.
    static constexpr int kLongWait = 30000;
    static constexpr int kShortWait = 1000;

    explicit Device(const char* id);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The seven operations keep this declaration order (the drivers' tables rely on it); drivers
    // add their own after Initialize.
    virtual bool Open() = 0;
    // Driver-defined result; negative is failure.
    virtual int Write(unsigned char* data, int len, unsigned char* reply, int* replyLen) = 0;
    // One command of a cut job. 0 or more is success, negative failure, -6 asks for the machine's
    // handshake to be redone. The base does nothing and returns 0.
    virtual int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint);
    // Closes the transport and ends the machine's threads: every driver's Close ends the cut job
    // with StopCutThread, so that a machine opened again never meets a cutting thread of before.
    virtual void Close() = 0;
    virtual void ProcessMessage(unsigned char* data, int len) = 0;
    // Parses the client's path text (len bytes or up to a NUL) into a new cut job and starts it. A
    // running job is waited for first; a paused job is stopped (and reported as stopped) first.
    virtual void ProcessDrawCommand(const unsigned char* text, int len);
    virtual void Initialize() = 0;
    virtual ~Device();

    char* GetDeviceID() { return m_deviceId; }
    const char* GetDeviceID() const { return m_deviceId; }
    int GetDeviceIndex() const { return m_deviceIndex; }
    void SetDeviceIndex(int index) { m_deviceIndex = index; }
    DeviceType GetDeviceType() const { return m_deviceType; }
    bool GetSent() const { return m_sent; }
    void SetSent(bool sent) { m_sent = sent; }
    bool GetOpened() const { return m_opened; }
    bool GetSocketDevice() const { return m_socketDevice; }
    // Only the low 8 bits are reported.
    int GetHardwareVersion() const { return m_hardwareVersion & 0xFF; }
    void SetHardwareVersion(int version) { m_hardwareVersion = version; }

    bool GetHandshakeActive() const { return m_handshakeActive; }
    bool GetHandshakeCancelled() const { return m_handshakeCancelled; }
    void ClearHandshakeCancelled() { m_handshakeCancelled = false; }
    // A removal ends a running security handshake: every handshake step checks the active flag.
    void CancelHandshake();

    // Whether a job ended where it started: within 1 (exclusive) in each coordinate on a family
    // with coarse units, within 0.001 on every other.
    bool ComparePointsRounded(const ZerithPoint& a, const ZerithPoint& b) const;

    // Job control, called on the thread that handles client messages. Pause and stop take effect
    // between segments: a segment is always sent whole. Each command changes the job's state
    // before it returns, so the next command finds the job as the client last left it.
    //
    // Ends a running or paused job and the cutting thread; returns when that thread has been
    // joined (unless it is called on that thread itself).
    void StopCutThread();
    // Returns once the segment in progress is done and the job waits.
    void PauseCutThread();
    void ResumeCutThread();

    // Bytes for the client.
    boost::signals2::signal<void(std::shared_ptr<Device>, int deviceIndex, unsigned char* data, int len)> m_dataReadSignal;
    // The machine must redo its handshake.
    boost::signals2::signal<void(std::shared_ptr<Device>, int deviceIndex)> m_cutRestartSignal;
    // The machine is ready to be announced with the given status.
    boost::signals2::signal<void(std::shared_ptr<Device>, int deviceIndex, int status)> m_deviceAddedSignal;
    // The machine's connection is gone.
    boost::signals2::signal<void(std::shared_ptr<Device>, int deviceIndex)> m_deviceRemovedSignal;
    // A command for the message handler's internal queue.
    boost::signals2::signal<void(std::shared_ptr<Device>, unsigned char* data, int len)> m_internalCommandSignal;

protected:
    // Sends bytes to the client through m_dataReadSignal.
    void SendToClient(const unsigned char* data, int len);
    // Hands the job in m_cutList to the cutting thread, starting one when none waits.
    void StartCutThread();

    char m_deviceId[kMaxDeviceIdLength + 1];
    std::atomic<int32_t> m_deviceIndex{0};
    DeviceType m_deviceType = Wandra;  // set by the concrete constructor
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_sent{false};
    std::vector<CutPoint> m_cutList;  // the job's segments, contiguous
    std::atomic<bool> m_socketDevice{false};
    std::atomic<int32_t> m_hardwareVersion{0};
    std::mutex m_cutMutex;  // guards m_cutList; held by the cutting thread while it sends one segment
    std::atomic<bool> m_stopCut{false};
    std::atomic<bool> m_pauseCut{false};
    std::atomic<bool> m_handshakeActive{false};
    std::atomic<bool> m_handshakeCancelled{false};

private:
    enum class JobState { Idle, Running, Paused };
    enum class Gate { Continue, Resumed, Stop };

    // Where the cutting thread stands in its job.
    struct JobCursor {
        bool first = true;
        bool penDown = false;
        ZerithPoint firstPoint;
        ZerithPoint lastPoint;
        std::size_t position = 0;
        int result = 0;
    };

    // The cutting thread: runs each job it is handed, until it is told to end.
    void CuttingLoop();
    void RunJob();
    int HandleCommands();
    // Frees the segments' storage; after a large job, gives it back to the system.
    void ReleaseCutList();
    // Waits, without the cut lock, while the job is paused.
    Gate PassPauseGate();
    // Under the cut lock, before each step: false when a stop or pause has come since the gate;
    // otherwise the job goes on and no longer counts as waiting.
    bool GoOn();
    // Each runs under m_cutMutex.
    void SendSegment(JobCursor& cursor);
    void SendCurve(JobCursor& cursor);
    void SendStraight(JobCursor& cursor);
    void SendOvercut(JobCursor& cursor);
    // How this machine's family wants its jobs sent.
    CutStyle Style() const;
    int Send(Encryptor::CutType type, const ZerithPoint& point, int waitHint);

    // Waits until no job runs, is paused or is about to start (unless called on the cutting thread).
    void WaitForJobEnd();
    // Tells the cutting thread to end once its job has ended, and joins it (unless called on it).
    void EndCutThread();
    void ReportJobResult(bool success);
    void SendPauseAcknowledgment();

    std::mutex m_threadMutex;  // guards m_cutThread
    std::thread m_cutThread;
    // Guards m_jobState, m_parked, m_jobOwner, m_endThread, m_threadAlive and the flag changes the
    // cutting thread waits for.
    std::mutex m_jobMutex;
    std::condition_variable m_jobChanged;
    // The job's hold on its device, handed to the cutting thread with the job; set while a job is
    // handed over and not yet taken.
    std::shared_ptr<Device> m_jobOwner;
    // The cutting thread is to end once it has no job.
    bool m_endThread = false;
    // A cutting thread runs and has not decided to end: it takes the next job handed over.
    bool m_threadAlive = false;
    // Changed by the job-control commands themselves, and by the cutting thread when a job starts
    // waiting or ends.
    JobState m_jobState = JobState::Idle;
    // The job was paused and its cutting thread has sent nothing since: a pause that follows a
    // resume takes effect at once.
    bool m_parked = false;
};
