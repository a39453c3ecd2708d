/*
 * Drives RecordingDevice with path text through ProcessDrawCommand, then compares the cut commands
 * it recorded (each a type, point and wait hint) and the byte messages it reported. Table tests
 * cover what each machine family sends for the same shapes, including overcuts on closed paths and
 * nudged curve points. They also cover how a failed command, a closed transport or an oversized
 * job ends a job. Job-control tests hold the cutting thread inside a command with HoldAt and
 * WaitUntilHeld, act from another thread, then Release. Most tests wait for the job end and call
 * StopCutThread before reading Commands and Messages, so the lists are read once the job is over.
 */
#include "RecordingDevice.h"
#include "WaitUntil.h"
#include "shared/cutting/PathTextInterpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Command = RecordingDevice::Command;

// Reports compared byte for byte with Messages(); the tests only ever use them as whole values.
const Bytes kSuccess = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kFailure = {0x04, 0x01, 0x01, 0x00, 0x00};
const Bytes kRestart = {0x52, 0x53, 0xFF, 0xFF, 0xFF};
const Bytes kPauseAck = {0x44, 0x4F, 0xFF, 0xFF, 0xFF};

// Builds the sixteen-byte job-end report whose only varying byte, at index 12, is the given
// status; kJobDone uses 1 and kJobFailed 0.
Bytes JobEnd(unsigned char status)
{
    return {3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, status, 0, 0, 0};
}
const Bytes kJobDone = JobEnd(1);
const Bytes kJobFailed = JobEnd(0);

// Short names for the Encryptor cut types that RecordingDevice records.
constexpr auto CutLine = Encryptor::CutLine;
constexpr auto CutCurve = Encryptor::CutCurve;
constexpr auto MoveTo = Encryptor::MoveTo;
constexpr auto LineStart = Encryptor::LineStart;
constexpr auto LineEnd = Encryptor::LineEnd;
constexpr auto CurveStart = Encryptor::CurveStart;
constexpr auto CurveEnd = Encryptor::CurveEnd;

// ProcessDrawCommand takes raw bytes and a length, so the text needs no terminator.
void Draw(Device& device, const std::string& text)
{
    device.ProcessDrawCommand(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Sizes are asserted first so the loop never indexes past either list; coordinates compare as
// floats within a few ulps, types and wait hints exactly.
void ExpectCommands(const std::vector<Command>& actual, const std::vector<Command>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_FLOAT_EQ(actual[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(actual[i].y, expected[i].y);
        EXPECT_EQ(actual[i].waitHint, expected[i].waitHint);
    }
}

struct JobCase {
    const char* name;
    Device::DeviceType type;
    std::string text;
    std::vector<Command> commands;
    std::vector<Bytes> messages;
};

// Shared start of kSquare on every family: move to the start, lower the blade with LineStart, then
// a CutLine to the start and to each corner; families differ only after this.
const std::vector<Command> kSquareBody = {
    {MoveTo, 0, 0, 30000},    {LineStart, 0, 0, 1000},  {CutLine, 0, 0, 30000},  {CutLine, 10, 0, 30000},
    {CutLine, 10, 10, 30000}, {CutLine, 0, 10, 30000},  {CutLine, 0, 0, 30000},
};

// a is taken by value, so it can be extended and returned without touching the caller's vector.
std::vector<Command> Concat(std::vector<Command> a, const std::vector<Command>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Closed by returning to its start point rather than by Z, so any overcut comes from the end
// matching the start.
const char* kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";

// Vexa retraces the first side with an extra CutLine to 10,0 before LineEnd, while Brask and
// Mirava end with LineEnd at 10,0 alone. Only Vexa and Brask report kSuccess before the job end.
// The cases expect an end 0.99,-0.99 from the start still to close on Vexa, but an end 0.001,0
// away to stay open on Mirava. For C0 0 5 5 5 5 from 0,0, whose points are 0,0, 0,0, 5,5, 5,5,
// Mirava sends 0.01,0.01, 0,0.02, 5.01,5 and 5,5, while Vexa sends them unchanged; only the
// curve's last command carries 30000.
const JobCase kJobCases[] = {
    {"SquareOnSerialCutter", Device::Vexa, kSquare,
     Concat(kSquareBody, {{CutLine, 10, 0, 30000}, {LineEnd, 10, 0, 30000}}), {kSuccess, kJobDone}},
    {"SquareOnSecondGeneration", Device::Brask, kSquare, Concat(kSquareBody, {{LineEnd, 10, 0, 30000}}),
     {kSuccess, kJobDone}},
    {"SquareOnPrintAndCut", Device::Mirava, kSquare, Concat(kSquareBody, {{LineEnd, 10, 0, 30000}}), {kJobDone}},
    {"OpenPathHasNoOvercut", Device::Vexa, "M0 0 L10 0",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000}},
     {kSuccess, kJobDone}},
    {"SerialCutterClosesWithinOneUnit", Device::Vexa, "M0 0 L10 0 L0.99 -0.99",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000},
      {CutLine, 0.99f, -0.99f, 30000}, {CutLine, 10, 0, 30000}, {LineEnd, 10, 0, 30000}},
     {kSuccess, kJobDone}},
    {"PrintAndCutNeedsAThousandth", Device::Mirava, "M0 0 L10 0 L0.001 0",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000},
      {CutLine, 0.001f, 0, 30000}},
     {kJobDone}},
    {"PrintAndCutNudgesDegenerateCurvePoints", Device::Mirava, "M0 0 C0 0 5 5 5 5",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutCurve, 0.01f, 0.01f, 1000},
      {CutCurve, 0, 0.02f, 1000}, {CutCurve, 5.01f, 5, 1000}, {CutCurve, 5, 5, 30000}},
     {kJobDone}},
    {"SerialCutterSendsTheCurveUnchanged", Device::Vexa, "M0 0 C0 0 5 5 5 5",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutCurve, 0, 0, 1000},
      {CutCurve, 0, 0, 1000}, {CutCurve, 5, 5, 1000}, {CutCurve, 5, 5, 30000}},
     {kSuccess, kJobDone}},
    {"CurveAloneLowersTheBladeForCurves", Device::Brask, "C1 1 2 2 3 3",
     {{MoveTo, 0, 0, 30000}, {CurveStart, 1, 1, 1000}, {CutCurve, 0, 0, 1000}, {CutCurve, 1, 1, 1000},
      {CutCurve, 2, 2, 1000}, {CutCurve, 3, 3, 30000}},
     {kSuccess, kJobDone}},
    // The overcut reads the second segment and the three after it; a lone curve has only three.
    {"ClosedLoneCurveHasNoOvercut", Device::Vexa, "C1 1 2 2 0 0",
     {{MoveTo, 0, 0, 30000}, {CurveStart, 1, 1, 1000}, {CutCurve, 0, 0, 1000}, {CutCurve, 1, 1, 1000},
      {CutCurve, 2, 2, 1000}, {CutCurve, 0, 0, 30000}},
     {kSuccess, kJobDone}},
    {"ClosedJobOpeningWithACurveGetsItsOvercut", Device::Vexa, "C5 0 5 5 0 5 L0 0",
     {{MoveTo, 0, 0, 30000}, {CurveStart, 5, 0, 1000}, {CutCurve, 0, 0, 1000}, {CutCurve, 5, 0, 1000},
      {CutCurve, 5, 5, 1000}, {CutCurve, 0, 5, 30000}, {CutLine, 0, 0, 30000}, {CutCurve, 0, 0, 1000},
      {CutCurve, 5, 5, 1000}, {CutCurve, 0, 5, 1000}, {CutCurve, 0, 0, 30000}, {CurveEnd, 0, 0, 30000}},
     {kSuccess, kJobDone}},
    {"ClosedJobOpeningWithACurveGetsItsNudgedOvercut", Device::Brask, "C0 0 5 5 5 5 L0 0",
     {{MoveTo, 0, 0, 30000}, {CurveStart, 0, 0, 1000}, {CutCurve, 0, 0, 1000}, {CutCurve, 0, 0, 1000},
      {CutCurve, 5, 5, 1000}, {CutCurve, 5, 5, 30000}, {CutLine, 0, 0, 30000}, {CurveEnd, 0, 0, 1000},
      {CurveEnd, 5, 5, 1000}, {CurveEnd, 5, 5.01f, 1000}, {CurveEnd, 0, 0, 30000}},
     {kSuccess, kJobDone}},
    {"CurveOvercutOnSerialCutterNudgesAndCloses", Device::Vexa, "M0 0 C0 0 5 5 5 5 L0 0",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutCurve, 0, 0, 1000},
      {CutCurve, 0, 0, 1000}, {CutCurve, 5, 5, 1000}, {CutCurve, 5, 5, 30000}, {CutLine, 0, 0, 30000},
      {CutCurve, 0, 0, 1000}, {CutCurve, 0, 0.01f, 1000}, {CutCurve, 5.01f, 5, 1000}, {CutCurve, 5, 5, 30000},
      {CurveEnd, 5, 5, 30000}},
     {kSuccess, kJobDone}},
    {"CurveOvercutOnPrintAndCutReusesTheNudgedStart", Device::Mirava, "M0 0 C0 5 5 5 0 0",
     {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutCurve, 0.01f, 0.01f, 1000},
      {CutCurve, 0, 5, 1000}, {CutCurve, 5, 5, 1000}, {CutCurve, 0, 0, 30000}, {CurveEnd, 0.01f, 0.01f, 1000},
      {CurveEnd, 0, 5, 1000}, {CurveEnd, 5, 5, 1000}, {CurveEnd, 0, 0, 30000}},
     {kJobDone}},
    {"HandheldDesignerGetsOnlyTheJobEnd", Device::Wandra, "M1 1 L2 2",
     {{MoveTo, 1, 1, 30000}, {LineStart, 1, 1, 1000}, {CutLine, 1, 1, 30000}, {CutLine, 2, 2, 30000}},
     {kJobDone}},
};

class CutJobTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(CutJobTest, SendsTheCommandsAndReports)
{
    const JobCase& c = GetParam();
    auto device = std::make_shared<RecordingDevice>(c.type);
    Draw(*device, c.text);
    // The job runs on the cutting thread; the test waits for its end and stops that thread before
    // reading the recorded lists.
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    ExpectCommands(device->Commands(), c.commands);
    EXPECT_EQ(device->Messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CutJobTest, ::testing::ValuesIn(kJobCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// result is what the scripted third command returns; messages lists what the family then reports.
struct FailureCase {
    const char* name;
    Device::DeviceType type;
    int result;
    std::vector<Bytes> messages;
};

// The square fails at its third command (the first cut).
class FailedJobTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedJobTest, StopsAtTheFirstFailureAndReportsIt)
{
    const FailureCase& c = GetParam();
    auto device = std::make_shared<RecordingDevice>(c.type);
    // Index 2 is the third command; the job sends it and nothing after, hence three recorded
    // commands.
    device->ScriptResult(2, c.result);
    Draw(*device, kSquare);
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    EXPECT_EQ(device->Commands().size(), 3u);
    EXPECT_EQ(device->Messages(), c.messages);
}

// -6 makes Vexa and Mirava report kRestart first; Vexa and Brask add kFailure before kJobFailed,
// while Mirava reports only kJobFailed.
const FailureCase kFailureCases[] = {
    {"RestartOnSerialCutter", Device::Vexa, -6, {kRestart, kFailure, kJobFailed}},
    {"RestartOnPrintAndCut", Device::Mirava, -6, {kRestart, kJobFailed}},
    {"RefusedOnSecondGeneration", Device::Brask, -1, {kFailure, kJobFailed}},
    {"RefusedOnPrintAndCut", Device::Mirava, -2, {kJobFailed}},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailedJobTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(CutJobControlTest, ClosedTransportEndsTheJobAsFailed)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    // CloseAt(3) still lets the fourth command be recorded, after which the job fails.
    device->CloseAt(3);
    Draw(*device, kSquare);
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    EXPECT_EQ(device->Commands().size(), 4u);
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kFailure, kJobFailed}));
}

TEST(CutJobControlTest, JobOnAClosedMachineSendsNothingAndFails)
{
    auto device = std::make_shared<RecordingDevice>(Device::Brask);
    // Closed before the draw: no command goes out, yet the job still reports its failure.
    device->Close();
    Draw(*device, kSquare);
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    EXPECT_TRUE(device->Commands().empty());
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kFailure, kJobFailed}));
}

// A close that crosses the hand-over of a job empties its list before the cutting thread takes it:
// the job was not cut, whatever is left of it.
TEST(CutJobControlTest, JobWhoseListACloseEmptiedFails)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    device->Close();
    // The draw message has cleared the close's stop flag on its way in; its list is gone.
    Draw(*device, "");
    // StartCutThread is called explicitly and the thread fails the emptied job, unlike an empty
    // draw on an open device, which reports nothing.
    device->StartCutThread();
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    EXPECT_TRUE(device->Commands().empty());
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kFailure, kJobFailed}));
}

// Holds the job inside its fourth command (the cut to (10,0)) and pauses it from another thread.
void PauseAtFourthCommand(RecordingDevice& device)
{
    // HoldAt(3) blocks the job inside its fourth command, so the pause request is sure to arrive
    // mid-segment.
    device.HoldAt(3);
    Draw(device, kSquare);
    ASSERT_TRUE(device.WaitUntilHeld());
    // PauseCutThread is called from another thread and joined only after Release, so it may wait
    // on the held command; the spin makes sure the request is registered before the release.
    std::thread pauser([&device] { device.PauseCutThread(); });
    while (!device.PauseRequested())
        std::this_thread::yield();
    device.Release();
    pauser.join();
}

TEST(CutJobControlTest, PauseTakesEffectAfterTheSegmentAndResumeLowersTheBladeAgain)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    PauseAtFourthCommand(*device);
    EXPECT_EQ(device->Commands().size(), 4u);
    EXPECT_EQ(device->Messages(), std::vector<Bytes>{kPauseAck});

    // Resume lowers the blade again with LineStart at 10,0, where the pause left it; both the
    // pause and the resume are acknowledged with kPauseAck.
    device->ResumeCutThread();
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    ExpectCommands(device->Commands(),
                   {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000},
                    {LineStart, 10, 0, 1000}, {CutLine, 10, 10, 30000}, {CutLine, 0, 10, 30000},
                    {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000}, {LineEnd, 10, 0, 30000}});
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kPauseAck, kPauseAck, kSuccess, kJobDone}));
}

// Job-control requests that the sequence test replays in order.
enum class Control { Pause, Resume, Stop };

enum class Outcome {
    StaysPaused,   // the job still waits when the commands are done
    RunsToItsEnd,  // every segment is cut once
    Stopped,       // nothing more is cut after the pause
};

struct ControlCase {
    const char* name;
    std::vector<Control> commands;
    Outcome outcome;
    // Every report from the first pause on, until the job has ended (a job left paused is stopped).
    std::vector<Bytes> reports;
};

// The square's commands without its blade-down commands, which depend on where the job was paused.
const std::vector<Command> kSquareStrokes = {
    {MoveTo, 0, 0, 30000},   {CutLine, 0, 0, 30000},  {CutLine, 10, 0, 30000}, {CutLine, 10, 10, 30000},
    {CutLine, 0, 10, 30000}, {CutLine, 0, 0, 30000},  {CutLine, 10, 0, 30000}, {LineEnd, 10, 0, 30000},
};

// Drops every LineStart so a run with any number of pauses compares equal to kSquareStrokes.
std::vector<Command> Strokes(const std::vector<Command>& commands)
{
    std::vector<Command> strokes;
    for (const auto& command : commands)
        if (command.type != LineStart)
            strokes.push_back(command);
    return strokes;
}

// Job-control commands handled one right after the other, as the main loop handles them, on a job
// paused at its fourth command. The test holds the cut list meanwhile, so the cutting thread cannot
// go on with the job: each command must find the state the one before left, not what the thread
// last saw.
class JobControlSequenceTest : public ::testing::TestWithParam<ControlCase> {
protected:
    // Pauses the square at its fourth command, then holds the cut-list lock so the cutting thread
    // stays put for the whole sequence.
    void SetUp() override
    {
        PauseAtFourthCommand(*m_device);
        m_cutList = m_device->LockCutList();
    }

    void TearDown() override { LetTheThreadGoOn(); }

    void Handle(Control command)
    {
        switch (command) {
        case Control::Pause:
            m_device->PauseCutThread();
            break;
        case Control::Resume:
            m_device->ResumeCutThread();
            break;
        case Control::Stop: {
            // The stop waits for the cutting thread, which needs the cut list to end.
            std::thread stopper([this] { m_device->StopCutThread(); });
            // Waiting until the stop is registered before unlocking means the thread meets the
            // stop when it next takes the list.
            while (!m_device->StopRequested())
                std::this_thread::yield();
            LetTheThreadGoOn();
            stopper.join();
            break;
        }
        }
    }

    // Checks owns_lock because Stop, the test body and TearDown may each call it, and unlocking an
    // unheld unique_lock throws std::system_error.
    void LetTheThreadGoOn()
    {
        if (m_cutList.owns_lock())
            m_cutList.unlock();
    }

    // Initialised in its declaration so SetUp can use it at once.
    std::shared_ptr<RecordingDevice> m_device = std::make_shared<RecordingDevice>(Device::Vexa);
    std::unique_lock<std::mutex> m_cutList;
};

TEST_P(JobControlSequenceTest, EachCommandActsOnTheStateTheLastOneLeft)
{
    const ControlCase& c = GetParam();
    for (const Control command : c.commands)
        Handle(command);
    LetTheThreadGoOn();
    // A job left paused must be stopped to end, which adds kFailure and kJobFailed; a stopped one
    // has already ended with four commands sent.
    switch (c.outcome) {
    case Outcome::StaysPaused:
        m_device->StopCutThread();
        EXPECT_EQ(m_device->Commands().size(), 4u);
        break;
    case Outcome::RunsToItsEnd:
        ASSERT_TRUE(m_device->WaitForJobEnds(1));
        m_device->StopCutThread();
        ExpectCommands(Strokes(m_device->Commands()), kSquareStrokes);
        break;
    case Outcome::Stopped:
        EXPECT_EQ(m_device->Commands().size(), 4u);
        break;
    }
    EXPECT_EQ(m_device->Messages(), c.reports);
}

// The reports start with the setup's kPauseAck, and each pause or resume that changes state adds
// another. A repeated pause or resume, or anything after a stop, adds none. So Resume then Pause
// gives three acknowledgements, then the final stop's kFailure and kJobFailed.
const ControlCase kControlCases[] = {
    {"PauseRightAfterResume", {Control::Resume, Control::Pause}, Outcome::StaysPaused,
     {kPauseAck, kPauseAck, kPauseAck, kFailure, kJobFailed}},
    {"SecondResumeIsNotAcknowledged", {Control::Resume, Control::Resume}, Outcome::RunsToItsEnd,
     {kPauseAck, kPauseAck, kSuccess, kJobDone}},
    {"SecondPauseIsNotAcknowledged", {Control::Pause}, Outcome::StaysPaused, {kPauseAck, kFailure, kJobFailed}},
    {"StopRightAfterResume", {Control::Resume, Control::Stop}, Outcome::Stopped,
     {kPauseAck, kPauseAck, kFailure, kJobFailed}},
    {"PauseAndResumeInTurn",
     {Control::Resume, Control::Pause, Control::Resume, Control::Pause, Control::Resume},
     Outcome::RunsToItsEnd,
     {kPauseAck, kPauseAck, kPauseAck, kPauseAck, kPauseAck, kPauseAck, kSuccess, kJobDone}},
    {"NothingAfterAStop", {Control::Stop, Control::Resume, Control::Pause}, Outcome::Stopped,
     {kPauseAck, kFailure, kJobFailed}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, JobControlSequenceTest, ::testing::ValuesIn(kControlCases),
                         [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// A second job, drawn after a first one ended with four commands sent, is cut whole and alone.
void ExpectNextJobCutAfterFourCommands(RecordingDevice& device)
{
    Draw(device, "M5 5 L6 6");
    ASSERT_TRUE(device.WaitForJobEnds(2));
    device.StopCutThread();
    const auto commands = device.Commands();
    // Four old commands plus four new ones; the tail from index 4 must be exactly the second job.
    ASSERT_EQ(commands.size(), 8u);
    ExpectCommands({commands.begin() + 4, commands.end()},
                   {{MoveTo, 5, 5, 30000}, {LineStart, 5, 5, 1000}, {CutLine, 5, 5, 30000}, {CutLine, 6, 6, 30000}});
}

// Close() ends the job and joins its cutting thread before it returns: the machine opened again
// meets no command of the old job.
struct CloseCase {
    const char* name;
    // Chooses closing a job already paused at its fourth command over closing one held inside it.
    bool paused;
    std::vector<Bytes> reports;
};

class CloseDuringAJobTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringAJobTest, CloseEndsTheJobBeforeItReturns)
{
    const CloseCase& c = GetParam();
    auto device = std::make_shared<RecordingDevice>(Device::Brask);
    if (c.paused) {
        PauseAtFourthCommand(*device);
        device->Close();
    } else {
        // Closed while the machine still works on the fourth command.
        device->HoldAt(3);
        Draw(*device, kSquare);
        ASSERT_TRUE(device->WaitUntilHeld());
        // Close runs on its own thread; once GetOpened turns false the close is under way, and
        // Release then lets the held command return.
        std::thread closer([&device] { device->Close(); });
        while (device->GetOpened())
            std::this_thread::yield();
        device->Release();
        closer.join();
    }
    // The job has reported its end and its thread is gone by now.
    EXPECT_EQ(device->Messages(), c.reports);
    EXPECT_EQ(device->Commands().size(), 4u);

    // Reopened and resumed, the device must cut the next job whole after the old job's four
    // commands.
    device->Open();
    device->ResumeCutThread();
    ASSERT_NO_FATAL_FAILURE(ExpectNextJobCutAfterFourCommands(*device));
}

const CloseCase kCloseCases[] = {
    {"Running", false, {kFailure, kJobFailed}},
    {"Paused", true, {kPauseAck, kFailure, kJobFailed}},
};

INSTANTIATE_TEST_SUITE_P(Jobs, CloseDuringAJobTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(CutJobControlTest, StoppingAPausedJobReportsItFailed)
{
    auto device = std::make_shared<RecordingDevice>(Device::Brask);
    PauseAtFourthCommand(*device);
    // Stopping from the paused state sends no further command and reports kFailure and kJobFailed
    // after the pause acknowledgement.
    device->StopCutThread();
    EXPECT_EQ(device->Commands().size(), 4u);
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kPauseAck, kFailure, kJobFailed}));

    // The device takes the next job as usual.
    Draw(*device, "M1 1 L2 2");
    ASSERT_TRUE(device->WaitForJobEnds(2));
    device->StopCutThread();
    EXPECT_EQ(device->Commands().size(), 8u);
    EXPECT_EQ(device->Messages().back(), kJobDone);
}

TEST(CutJobControlTest, StoppingARunningJobEndsItAfterTheSegment)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    device->HoldAt(3);
    Draw(*device, kSquare);
    ASSERT_TRUE(device->WaitUntilHeld());
    // Stop is requested while the fourth command is held; the job finishes that command, sends no
    // more and reports failure.
    std::thread stopper([&device] { device->StopCutThread(); });
    while (!device->StopRequested())
        std::this_thread::yield();
    device->Release();
    stopper.join();
    EXPECT_EQ(device->Commands().size(), 4u);
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kFailure, kJobFailed}));
}

TEST(CutJobControlTest, NewJobAbandonsAPausedOne)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    PauseAtFourthCommand(*device);
    // Drawing over a paused job fails it first, so its kFailure and kJobFailed come before the new
    // job's kSuccess and kJobDone.
    ASSERT_NO_FATAL_FAILURE(ExpectNextJobCutAfterFourCommands(*device));
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kPauseAck, kFailure, kJobFailed, kSuccess, kJobDone}));
}

TEST(CutJobControlTest, NewJobWaitsForTheRunningOne)
{
    auto device = std::make_shared<RecordingDevice>(Device::Mirava);
    // Held inside the second command, the first job must still finish its four commands before the
    // second job begins; Draw runs on its own thread because it may wait for the running job.
    device->HoldAt(1);
    Draw(*device, "M0 0 L10 0");
    ASSERT_TRUE(device->WaitUntilHeld());
    std::thread drawer([&device] { Draw(*device, "M5 5"); });
    device->Release();
    drawer.join();
    ASSERT_TRUE(device->WaitForJobEnds(2));
    device->StopCutThread();
    ExpectCommands(device->Commands(),
                   {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000},
                    {MoveTo, 5, 5, 30000}, {LineStart, 5, 5, 1000}, {CutLine, 5, 5, 30000}});
}

TEST(CutJobControlTest, PauseAndResumeWithoutAJobDoNothing)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    device->PauseCutThread();
    device->ResumeCutThread();
    // An empty text and a relative move parse to no segments; such draws send nothing and report
    // nothing, and pause and resume with no job acknowledge nothing.
    Draw(*device, "");
    Draw(*device, "m 1 2");
    device->StopCutThread();
    EXPECT_TRUE(device->Commands().empty());
    EXPECT_TRUE(device->Messages().empty());
}

// The threads of this process, as the kernel counts them.
int ThreadCount()
{
    // Reads the Threads: line of the per-process status file; substr(8) drops the eight-character
    // label and stoi skips the whitespace before the count, with -1 if no such line exists.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// Waits until the process has this many threads; an ended thread may linger for a moment after
// its join. The bound only keeps a broken build from hanging.
bool WaitForThreadCount(int expected)
{
    return WaitUntil([expected] { return ThreadCount() == expected; }, std::chrono::seconds(30));
}

// Notes the thread each cut command is sent on.
class ThreadNotingDevice : public RecordingDevice {
public:
    using RecordingDevice::RecordingDevice;
    // Records the caller's thread id under the mutex, since the cutting thread writes while the
    // test thread reads through Threads().
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override
    {
        {
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            m_threads.push_back(std::this_thread::get_id());
        }
        return RecordingDevice::SendCutCommand(type, x, y, waitHint);
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        return m_threads;
    }

private:
    // Mutable so the const Threads() can lock it.
    mutable std::mutex m_threadsMutex;
    std::vector<std::thread::id> m_threads;
};

// The three ways the test ends the device's use, matched by the switch below.
enum class ThreadEnd { Close, Stop, LastOwnerGone };

struct ThreadEndCase {
    const char* name;
    ThreadEnd end;
};

class CuttingThreadTest : public ::testing::TestWithParam<ThreadEndCase> {};

// One cutting thread sends job after job and waits between them; whatever ends the device's use
// (the driver's Close, a stop, the last owner letting go) ends that waiting thread too.
TEST_P(CuttingThreadTest, ServesJobAfterJobAndEndsWhileWaiting)
{
    // Baseline count; while the device waits between jobs the process should have exactly one
    // thread more.
    const int threadsBefore = ThreadCount();
    auto device = std::make_shared<ThreadNotingDevice>(Device::Vexa);
    Draw(*device, "M0 0 L10 0");
    ASSERT_TRUE(device->WaitForJobEnds(1));
    Draw(*device, "M5 5");
    ASSERT_TRUE(device->WaitForJobEnds(2));
    ExpectCommands(device->Commands(),
                   {{MoveTo, 0, 0, 30000}, {LineStart, 0, 0, 1000}, {CutLine, 0, 0, 30000}, {CutLine, 10, 0, 30000},
                    {MoveTo, 5, 5, 30000}, {LineStart, 5, 5, 1000}, {CutLine, 5, 5, 30000}});
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kSuccess, kJobDone, kSuccess, kJobDone}));
    const auto threads = device->Threads();
    ASSERT_FALSE(threads.empty());
    for (const auto& id : threads)
        EXPECT_EQ(id, threads.front()) << "a job ran on a thread of its own";
    EXPECT_TRUE(WaitForThreadCount(threadsBefore + 1)) << "no cutting thread waits for the next job";

    switch (GetParam().end) {
    case ThreadEnd::Close:
        device->Close();
        break;
    case ThreadEnd::Stop:
        device->StopCutThread();
        break;
    case ThreadEnd::LastOwnerGone:
        // Dropping the last shared_ptr must end the waiting thread; with no device left the test
        // ends there.
        device.reset();
        break;
    }
    EXPECT_TRUE(WaitForThreadCount(threadsBefore)) << "the waiting cutting thread did not end";
    if (!device)
        return;
    // Nothing was reported for the waiting thread's end, and a new job starts a new thread.
    EXPECT_EQ(device->Messages().size(), 4u);
    device->Open();
    Draw(*device, "M1 1");
    ASSERT_TRUE(device->WaitForJobEnds(3));
    // The third job adds two messages on top of the four from before.
    EXPECT_EQ(device->Messages().size(), 6u);
    device->StopCutThread();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore));
}

const ThreadEndCase kThreadEndCases[] = {
    {"Close", ThreadEnd::Close},
    {"Stop", ThreadEnd::Stop},
    {"LastOwnerGone", ThreadEnd::LastOwnerGone},
};

INSTANTIATE_TEST_SUITE_P(Ends, CuttingThreadTest, ::testing::ValuesIn(kThreadEndCases),
                         [](const ::testing::TestParamInfo<ThreadEndCase>& info) { return std::string(info.param.name); });

TEST(CutJobControlTest, OversizedJobIsRefusedWhole)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    // kMaxSegments + 1 moves parse to one segment over the bound, so nothing is sent. The messages
    // are read right after Draw without waiting for a job end, so the refusal must be reported
    // before it returns.
    Draw(*device, std::string(PathTextInterpreter::kMaxSegments + 1, 'M'));
    EXPECT_TRUE(device->Commands().empty());
    EXPECT_EQ(device->Messages(), (std::vector<Bytes>{kFailure, kJobFailed}));
}

}  // namespace
