#include "platform/linux/LinuxSerialLine.h"

// termios2 and BOTHER come from the kernel's headers, which clash with <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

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
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    return std::shared_ptr<LinuxSerialLine>(new LinuxSerialLine(fd));
}

LinuxSerialLine::LinuxSerialLine(int fd) : m_fd(fd) {}

LinuxSerialLine::~LinuxSerialLine() { Close(); }

int LinuxSerialLine::Descriptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd;
}

bool LinuxSerialLine::IsOpen() const { return Descriptor() >= 0; }

void LinuxSerialLine::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LinuxSerialLine::Configure(const SerialLineSettings& settings)
{
    const int fd = Descriptor();
    if (fd < 0 || settings.baudRate <= 0 || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2))
        return false;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    MakeRaw(tio);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[settings.dataBits - 5];
    if (settings.parityEnabled)
        tio.c_cflag |= PARENB | (settings.parityOdd ? PARODD : 0);
    if (settings.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.hardwareFlowControl)
        tio.c_cflag |= CRTSCTS;
    const speed_t code = StandardRateCode(settings.baudRate);
    if (code != 0) {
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
    const int fd = Descriptor();
    termios2 tio{};
    if (fd < 0 || ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return static_cast<int>(tio.c_ospeed);
}

void LinuxSerialLine::SetReadTimeout(int milliseconds) { m_readTimeoutMs = milliseconds < 0 ? 0 : milliseconds; }

int LinuxSerialLine::Read(unsigned char* data, size_t length)
{
    const int fd = Descriptor();
    if (fd < 0)
        return kLineError;
    if (length == 0)
        return 0;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, m_readTimeoutMs.load());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return kLineError;
        if (ready == 0)
            return kTimedOut;
        break;
    }
    if (!(p.revents & POLLIN))
        return kLineError;  // hang-up or error without data: the unit is gone
    for (;;) {
        const ssize_t n = ::read(fd, data, length);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kTimedOut;
        return kLineError;  // end of file or I/O error after POLLIN: hung up
    }
}

int LinuxSerialLine::Write(const unsigned char* data, size_t length)
{
    const int fd = Descriptor();
    if (fd < 0)
        return kLineError;
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return written == 0 ? kLineError : static_cast<int>(written);
        written += static_cast<size_t>(n);
    }
    return static_cast<int>(written);
}

int LinuxSerialLine::BytesWaiting()
{
    const int fd = Descriptor();
    int count = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

void LinuxSerialLine::DiscardInput()
{
    const int fd = Descriptor();
    if (fd >= 0)
        ioctl(fd, TCFLSH, TCIFLUSH);
}
