#pragma once

#include <atomic>
#include <chrono>

class WandraPacket;
class WandraPutStream;

// The put thread's work on a packet link: the put's packets go to the machine one by one, with a
// progress report every 100 bytes of the file. A put that ran to its end awaits the machine's
// final answer and hands it to the client; a stopped or failed one is ended on the machine's side
// by a packet of zeros. Whoever clears the put's flag (a stop, the end of the session, a close)
// ends it; a closed machine hears nothing more.
class PacketPut {
public:
    // The driver's side: its link and its client.
    class Driver {
    public:
        virtual ~Driver() = default;
        virtual int SendPutPacket(const WandraPacket& packet) = 0;
        // The machine's answer: the bytes read, 0 when nothing came.
        virtual int ReceivePutAnswer(WandraPacket& answer) = 0;
        virtual void SetPutAnswerReadTimeout(int milliseconds) = 0;
        // Back to the driver's usual read time-out once the answer came or was given up.
        virtual void RestoreReadTimeout() = 0;
        virtual void ReportPut(const unsigned char* message, int length) = 0;
    };

    struct Options {
        // A pause after each 64 KiB of the file, for a machine that cannot take the put at full speed.
        std::chrono::milliseconds pace{0};
        // The machine's answers come through a receive thread, which hands them to the client: the
        // put is over as its last packet goes, and reads nothing.
        bool answersElsewhere = false;
    };

    // The final answer is read this often, each read after a pause of its time-out.
    static constexpr int kAnswerReadTimeout = 500;
    static constexpr int kMostAnswerReads = 1100;

    PacketPut(Driver& driver, const std::atomic<bool>& opened, std::atomic<bool>& inProgress)
        : m_driver(driver), m_opened(opened), m_inProgress(inProgress)
    {
    }

    void Run(WandraPutStream& put, Options options);

private:
    void FinishStopped(bool failed, bool readAnswer);
    void AwaitAnswer();
    void ReportFailure();

    Driver& m_driver;
    const std::atomic<bool>& m_opened;
    std::atomic<bool>& m_inProgress;
};
