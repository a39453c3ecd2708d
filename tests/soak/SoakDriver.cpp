/*
 * Runs the soak: it starts the bench, keeps the machines asked for, then loops over rounds until
 * the bridge ends, the client cannot log in again, or the last period closes. Each round builds
 * one Lane per machine from its Bring steps (only when it is in m_broken) and its Round steps.
 * RunTogether feeds every bridge event to the front step of each lane until all lanes are empty.
 * The client then reconnects and waits for each unbroken machine to be announced again. At a
 * period's end the driver pings the bridge, samples a quiet footprint and hands it to the tally.
 * m_broken is shared state: FailLane adds to it and the next round's lane building empties it.
 */
#include "SoakDriver.h"

#include "SoakMachines.h"

#include <algorithm>
#include <thread>

int SoakDriver::Run(const Options& options)
{
    std::string error;
    if (!m_bench.Start(options.timeScale, options.logLevel, error)) {
        m_out << "the soak could not start: " << error << std::endl;
        return 2;
    }
    // Memory is judged only in a run by minutes; a run by rounds holds descriptors and threads
    // alone.
    m_tally.JudgeMemory(options.minutes > 0);
    m_machines = AllSoakMachines(m_bench);
    if (!options.machines.empty()) {
        const auto unwanted = [&options](const std::unique_ptr<SoakMachine>& machine) {
            return std::find(options.machines.begin(), options.machines.end(), machine->Name()) == options.machines.end();
        };
        // Names that match no machine are dropped silently; if none match, the list is empty and
        // the run ends with 2 below.
        m_machines.erase(std::remove_if(m_machines.begin(), m_machines.end(), unwanted), m_machines.end());
    }
    if (m_machines.empty()) {
        m_out << "no machine of those names" << std::endl;
        return 2;
    }
    // Every machine starts out broken, so the first round begins with each one's Bring, its first
    // plug.
    for (const auto& machine : m_machines)
        m_broken.insert(machine.get());
    m_out << "soak: " << (options.minutes > 0 ? std::to_string(options.minutes) + " minute(s)"
                                               : std::to_string(options.rounds) + " round(s)")
          << ", time.scale " << options.timeScale << ", bridge pid " << m_bench.BridgePid() << ", machines:";
    for (const auto& machine : m_machines)
        m_out << " " << machine->Name();
    m_out << std::endl;

    const auto start = std::chrono::steady_clock::now();
    int minute = 1;
    // The loop has no bound of its own; it leaves only through the breaks below.
    for (int round = 1;; ++round) {
        std::vector<Lane> lanes;
        for (const auto& machine : m_machines) {
            Lane lane;
            lane.machine = machine.get();
            // erase returns 1 only for a broken machine and also clears it, so Bring runs once; a
            // failure in this round puts it back through FailLane.
            if (m_broken.erase(machine.get()) != 0) {
                for (SoakStep& step : machine->Bring(round))
                    lane.steps.push_back(std::move(step));
            }
            for (SoakStep& step : machine->Round(round))
                lane.steps.push_back(std::move(step));
            lanes.push_back(std::move(lane));
        }
        RunTogether(lanes);
        // A value here is the bridge's exit status; the soak stops at once and the tally records
        // it as a failure.
        if (const auto status = m_bench.BridgeExit()) {
            m_tally.Fail("bridge", "run", "the bridge ended with status " + std::to_string(*status));
            break;
        }
        if (!ReconnectClient())
            break;

        bool closes = false;
        std::string label;
        if (options.minutes > 0) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // Rounds go on inside a minute without closing it. With minute 1, a round ending at
            // 0:50 continues; one ending at 1:05 closes "minute 1".
            closes = elapsed >= std::chrono::minutes(minute);
            label = "minute " + std::to_string(minute);
        } else {
            closes = true;
            label = "round " + std::to_string(round);
        }
        if (!closes)
            continue;
        if (!m_bench.Client().WaitForDispatch())
            m_tally.Fail("client", "ping", "the bridge did not answer the ping at the quiet point");
        m_tally.ClosePeriod(label, QuietFootprint());
        const bool over = options.minutes > 0 ? minute >= options.minutes : round >= options.rounds;
        if (over)
            break;
        if (options.minutes > 0) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // The next minute comes from the elapsed time, so long rounds skip minutes. With 5
            // minutes and 3:10 elapsed, duration_cast gives 3 and minute becomes 4; at 6:00 it
            // would be 7, clamped to 5, so the next close ends the run.
            minute = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(elapsed).count()) + 1;
            minute = std::min(minute, options.minutes);
        }
    }
    return m_tally.Verdict() ? 0 : 1;
}

void SoakDriver::RunTogether(std::vector<Lane>& lanes)
{
    // Every lane's first step is begun before any event is read, so all machines work at once.
    for (Lane& lane : lanes)
        BeginNext(lane);
    const auto busy = [&lanes] {
        return std::any_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return !lane.steps.empty(); });
    };
    // A lane empties when its last step succeeds or when FailLane clears it.
    while (busy()) {
        const auto event = m_bench.NextEvent();
        // Without an event no step can advance, so every lane still busy fails with the same
        // reason and the round's work ends.
        if (!event) {
            const std::string why = m_bench.Client().Connection().PeerClosed()
                                        ? "the bridge closed the client's connection"
                                        : "nothing came from the bridge for " +
                                              std::to_string(SoakBench::kFrameTimeout.count()) + " s";
            for (Lane& lane : lanes)
                if (!lane.steps.empty())
                    FailLane(lane, why);
            return;
        }
        Offer(*event, lanes);
        const auto now = std::chrono::steady_clock::now();
        // The 90 s limit counts from the current step's start (BeginNext resets it), and it is
        // checked only after an event arrives; a silent bridge is caught by NextEvent's own
        // timeout instead.
        for (Lane& lane : lanes)
            if (!lane.steps.empty() && now - lane.started > kStepTimeout)
                FailLane(lane, "not over after " + std::to_string(kStepTimeout.count()) + " s");
    }
}

void SoakDriver::Offer(const SoakEvent& event, std::vector<Lane>& lanes)
{
    // A machine added takes its index before its step sees the announcement; one removed keeps it
    // until its step has seen the removal.
    if (event.announcement)
        for (const auto& machine : m_machines)
            machine->FollowAdded(*event.announcement);
    // Every busy lane's front step sees the same event, so two lanes may both act on one
    // announcement.
    for (Lane& lane : lanes) {
        if (lane.steps.empty())
            continue;
        SoakStep& step = lane.steps.front();
        std::string why;
        switch (step.take(event, why)) {
        case SoakStep::Outcome::Waiting:
            break;
        case SoakStep::Outcome::Failed:
            FailLane(lane, why);
            break;
        case SoakStep::Outcome::Succeeded:
            // A step the bridge reports done still fails the lane when the machine's own state
            // disagrees, and it is then not counted.
            if (step.verify && !step.verify(why)) {
                FailLane(lane, why);
                break;
            }
            m_tally.Count(step.kind);
            lane.steps.pop_front();
            // The next step is begun at once and sees only later events, never the one that ended
            // its predecessor.
            BeginNext(lane);
            break;
        }
    }
    if (event.announcement)
        for (const auto& machine : m_machines)
            machine->FollowRemoved(*event.announcement);
}

void SoakDriver::BeginNext(Lane& lane)
{
    if (lane.steps.empty())
        return;
    // The time is set before begin, so a step's slow start counts toward its timeout.
    lane.started = std::chrono::steady_clock::now();
    std::string why;
    if (!lane.steps.front().begin(why))
        FailLane(lane, why);
}

void SoakDriver::FailLane(Lane& lane, const std::string& why)
{
    // Callers pass only lanes with a front step. The failure is labelled by kind and detail, e.g.
    // "put (plug wandra cdc)".
    const SoakStep& step = lane.steps.front();
    m_tally.Fail(lane.machine->Name(), step.detail.empty() ? step.kind : step.kind + " (" + step.detail + ")", why);
    lane.steps.clear();
    // A broken machine is skipped at reconnection and begins the next round with Bring.
    m_broken.insert(lane.machine);
}

bool SoakDriver::ReconnectClient()
{
    std::string why;
    // Each failed attempt is recorded; the third failure (attempt 2) gives up, so the soak stops.
    for (int attempt = 0; !m_bench.Reconnect(why); ++attempt) {
        m_tally.Fail("client", "reconnect", why);
        if (attempt == 2)
            return false;
    }
    m_tally.Count("reconnect");
    std::vector<Lane> lanes;
    // Broken machines are left out, as the next round plugs them afresh.
    for (const auto& machine : m_machines) {
        if (m_broken.count(machine.get()) != 0)
            continue;
        Lane lane;
        lane.machine = machine.get();
        lane.steps.push_back(machine->ReadyForNewClient());
        lanes.push_back(std::move(lane));
    }
    RunTogether(lanes);
    return true;
}

BridgeFootprint SoakDriver::QuietFootprint()
{
    // A second of samples; on a crowded machine a machine's open or a connection's end can still
    // be under way at the quiet point, so a figure above the baseline gets up to 20 s more to come
    // down. A leak stays.
    const BridgeFootprint* baseline = m_tally.Baseline();
    const auto above = [baseline](const BridgeFootprint& footprint) {
        return baseline && (footprint.descriptors > baseline->descriptors || footprint.threads > baseline->threads);
    };
    BridgeFootprint quiet = BridgeFootprint::Of(m_bench.BridgePid());
    // At least 10 samples (about 1 s); while a count stays above the baseline, up to 210 (about 21
    // s). Before the baseline period has closed, above is false and only 10 are taken.
    for (int sample = 0; sample < 10 || (sample < 210 && above(quiet)); ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const BridgeFootprint next = BridgeFootprint::Of(m_bench.BridgePid());
        // Memory keeps the latest sample; descriptors and threads keep the smallest seen, so a
        // thread that ends mid-series is not counted.
        quiet.rssKb = next.rssKb;
        quiet.privateKb = next.privateKb;
        quiet.descriptors = std::min(quiet.descriptors, next.descriptors);
        quiet.threads = std::min(quiet.threads, next.threads);
    }
    return quiet;
}
