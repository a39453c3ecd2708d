/*
 * Drives a serial device file as a raw byte line. Open sets raw mode through termios2 and creates
 * an eventfd. Every operation borrows the descriptor through Acquire and a LineUse guard. Close
 * signals the eventfd, waits until m_users is zero and only then closes the descriptor. Read and
 * Write wait in poll on both the line and the eventfd, so a Close from another thread ends their
 * wait.
 */
#include "platform/linux/LinuxSerialLine.h"

// termios2 and BOTHER come from the kernel's headers, which clash with <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Gives the B constant for the listed rates and 0 for any other rate. Configure then sets BOTHER
// and passes the rate as a plain number.
speed_t StandardRateCode(int rate)
{
    switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

void MakeRaw(termios2& tio)
{
    // Clears input translation, software flow control, output processing, echo and canonical mode,
    // so bytes pass unchanged. CLOCAL ignores the modem control lines.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    // Reads are timed with poll(); the driver returns whatever is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

std::shared_ptr<LinuxSerialLine> LinuxSerialLine::Open(const std::string& path)
{
    // Non-blocking: every wait is a poll() that Close() can interrupt.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        ::close(fd);
        return nullptr;
    }
    MakeRaw(tio);
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On this failure, as on the earlier ones, the already opened fd is closed before nullptr is
    // returned.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, which make_shared cannot reach; hence the plain new.
    return std::shared_ptr<LinuxSerialLine>(new LinuxSerialLine(fd, wakeFd));
}

LinuxSerialLine::LinuxSerialLine(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

LinuxSerialLine::~LinuxSerialLine()
{
    // Close must finish before the eventfd is closed, because running operations still poll it.
    Close();
    ::close(m_wakeFd);
}

int LinuxSerialLine::Acquire() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once Close has begun, no descriptor is lent, so no new operation can start.
    if (m_fd < 0 || m_closing)
        return -1;
    ++m_users;
    return m_fd;
}

void LinuxSerialLine::Release() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_users;
    }
    m_idle.notify_all();
}

namespace {

// Pairs Acquire with Release.
class LineUse {
public:
    LineUse(int fd, std::function<void()> release) : m_fd(fd), m_release(std::move(release)) {}
    ~LineUse()
    {
        // A negative fd means Acquire lent nothing, so Release must not run; m_users would
        // otherwise drop below zero.
        if (m_fd >= 0)
            m_release();
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::function<void()> m_release;
};

}  // namespace

bool LinuxSerialLine::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0 && !m_closing;
}

void LinuxSerialLine::Close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0 || m_closing)
        return;
    // m_closing is set under the lock before the wake-up. From then on Acquire refuses, while m_fd
    // stays valid for users already running.
    m_closing = true;
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
    // The eventfd is never read, so it stays readable and also wakes any later poll. The wait
    // unlocks the mutex, so Release can decrement m_users.
    m_idle.wait(lock, [this] { return m_users == 0; });
    ::close(m_fd);
    m_fd = -1;
}

bool LinuxSerialLine::WaitFor(int fd, short event, int timeoutMs, bool& timedOut) const
{
    timedOut = false;
    pollfd p[2] = {{fd, event, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        // A timeoutMs of -1 waits without limit. Read's default of 0 returns at once when nothing
        // is there.
        const int ready = poll(p, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A readable eventfd wins even when the line is ready too, so Close is never held up by a
        // busy line.
        if (ready < 0 || p[1].revents)
            return false;
        if (ready == 0) {
            timedOut = true;
            return false;
        }
        // Hang-up or error without the wanted event: the unit is gone.
        return (p[0].revents & event) != 0;
    }
}

bool LinuxSerialLine::Configure(const SerialLineSettings& settings)
{
    // Rejects a rate of 0 or less, data bits outside 5 to 8, and stop bits other than 1 or 2
    // before touching the line.
    if (settings.baudRate <= 0 || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2))
        return false;
    LineUse use(Acquire(), [this] { Release(); });
    const int fd = use.fd();
    if (fd < 0)
        return false;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    MakeRaw(tio);
    // Clears the output and input speed fields (the input field is shifted by IBSHIFT), along with
    // size, parity, stop and RTS/CTS bits, so each can be set fresh.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // dataBits was checked to be 5 to 8, so the index is 0 to 3; 7 data bits picks CS7.
    tio.c_cflag |= kSizes[settings.dataBits - 5];
    if (settings.parityEnabled)
        tio.c_cflag |= PARENB | (settings.parityOdd ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.hardwareFlowControl)
        tio.c_cflag |= CRTSCTS;
    const speed_t code = StandardRateCode(settings.baudRate);
    if (code != 0) {
        // 115200 puts B115200 in both speed fields. 250000 has no code, so BOTHER goes in, and the
        // numeric c_ispeed and c_ospeed below carry the rate.
        tio.c_cflag |= code | (code << IBSHIFT);
    } else {
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    }
    tio.c_ispeed = static_cast<speed_t>(settings.baudRate);
    tio.c_ospeed = static_cast<speed_t>(settings.baudRate);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

int LinuxSerialLine::BaudRate() const
{
    LineUse use(Acquire(), [this] { Release(); });
    termios2 tio{};
    if (use.fd() < 0 || ioctl(use.fd(), TCGETS2, &tio) != 0)
        return 0;
    return static_cast<int>(tio.c_ospeed);
}

// A negative value is clamped to 0. The atomic lets a Read running on another thread see the
// change.
void LinuxSerialLine::SetReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }

int LinuxSerialLine::Read(unsigned char* data, size_t length)
{
    LineUse use(Acquire(), [this] { Release(); });
    const int fd = use.fd();
    if (fd < 0)
        return kLineError;
    if (length == 0)
        return 0;
    bool timedOut = false;
    if (!WaitFor(fd, POLLIN, m_readTimeoutMs.load(), timedOut))
        return timedOut ? kTimedOut : kLineError;
    for (;;) {
        const ssize_t n = ::read(fd, data, length);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        // POLLIN was reported but no byte could be read; this is reported as a time-out rather
        // than an error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kTimedOut;
        return kLineError;  // end of file or I/O error after POLLIN: hung up
    }
}

int LinuxSerialLine::Write(const unsigned char* data, size_t length)
{
    LineUse use(Acquire(), [this] { Release(); });
    const int fd = use.fd();
    if (fd < 0)
        return kLineError;
    // Loops until every byte is out, waiting without limit on POLLOUT whenever the driver's buffer
    // is full.
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        bool timedOut = false;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, -1, timedOut))
            continue;
        // A partial write returns its count. For example, a Close during the POLLOUT wait after 3
        // of 10 bytes gives 3. kLineError comes only when nothing was written.
        return written == 0 ? kLineError : static_cast<int>(written);
    }
    return static_cast<int>(written);
}

int LinuxSerialLine::BytesWaiting()
{
    LineUse use(Acquire(), [this] { Release(); });
    int count = 0;
    // FIONREAD counts the bytes in the input queue. A closed line or a failed query reads as 0.
    if (use.fd() < 0 || ioctl(use.fd(), FIONREAD, &count) != 0)
        return 0;
    return count;
}

void LinuxSerialLine::DiscardInput()
{
    LineUse use(Acquire(), [this] { Release(); });
    // TCIFLUSH drops only bytes received but not yet read; pending output is left alone.
    if (use.fd() >= 0)
        ioctl(use.fd(), TCFLSH, TCIFLUSH);
}
