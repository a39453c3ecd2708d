/*
 * Unbinds USB 0403:6001 interfaces from the ftdi_sio driver and later binds them back, only by
 * reading and writing files under a sysfs root. Unbind scans bus/usb/devices and keeps interfaces
 * whose device ids match and whose driver link resolves to ftdi_sio's own folder. It appends each
 * such name to the state file, then writes the name to the driver's unbind file. Rebind reads the
 * names back, binds those still present, matching and driverless, and rewrites the file with only
 * the names whose bind failed. The state file is the only state shared between the two calls and
 * between runs.
 */
#include "mac/ZerithPrivilegedHelper/FtdiDriverBinder.h"

#include "mac/ZerithPrivilegedHelper/BASStatus.h"
#include "mac/ZerithPrivilegedHelper/UsbInterfaceName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace {

constexpr char kDriverName[] = "ftdi_sio";
constexpr char kVendor[] = "0403";
constexpr char kProduct[] = "6001";

// The state file never holds more than a few names; anything longer was not written by the helper.
constexpr size_t kMaxStateFileBytes = 64 * 1024;

// The state file is opened without following a symbolic link, without blocking on a FIFO, and used
// only when it is a plain file of its own: whoever planted something else there does not get root's
// writes. Returns the descriptor, or -1 with errno set.
int OpenStateFile(const std::string& path, int flags)
{
    // The 0600 mode matters only when the caller passes O_CREAT and the file is new; an existing
    // file keeps its own mode.
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    // A link count of 1 refuses a hard link, whose writes would land in a file reachable under
    // another name. errno is set after close so the caller sees the refusal and not close's
    // result.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Resumes after partial writes and retries EINTR. A zero-byte write is reported as EIO so the loop
// cannot spin. Returns 0 or the errno value.
int WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Stops at end of file, at a read error or at kMaxStateFileBytes; on an error the text read so far
// is returned as if the file ended there.
std::string ReadBounded(int fd)
{
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxStateFileBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The min clips the last chunk: with 63,000 bytes held and 4,096 read, only 2,536 are
        // appended, and the loop ends at exactly 65,536.
        text.append(buffer, std::min(static_cast<size_t>(got), kMaxStateFileBytes - text.size()));
    }
    return text;
}

// realpath resolves every symbolic link and "..". nullopt when the path is missing or cannot be
// resolved.
std::optional<std::string> CanonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

// A missing or unreadable file gives an empty line, which matches no id. Trailing carriage returns
// and spaces are trimmed, so "0403 \r" compares equal to "0403".
std::string ReadFirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

FtdiDriverBinder::FtdiDriverBinder(std::string sysfsRoot, std::string stateFile)
    : m_sysfsRoot(std::move(sysfsRoot)), m_stateFile(std::move(stateFile))
{
}

std::vector<std::string> FtdiDriverBinder::Interfaces() const
{
    std::vector<std::string> names;
    // A missing devices folder gives an empty list, so Unbind does nothing. The list is sorted so
    // that interfaces are handled in a fixed order.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir((m_sysfsRoot + "/bus/usb/devices").c_str()), closedir);
    if (!directory)
        return names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (IsUsbInterfaceName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FtdiDriverBinder::IsFtdiConverter(const std::string& interfaceName) const
{
    // The interface "1-1.2:1.0" belongs to the device "1-1.2", which carries the ids.
    const std::string device = m_sysfsRoot + "/bus/usb/devices/" + UsbDeviceOfInterface(interfaceName);
    // The ids are compared as text, so case and zero padding must match exactly.
    return ReadFirstLine(device + "/idVendor") == kVendor && ReadFirstLine(device + "/idProduct") == kProduct;
}

bool FtdiDriverBinder::IsHeldByFtdiSio(const std::string& interfaceName) const
{
    // The driver link must lead to ftdi_sio's own folder, not merely to some folder of that name.
    const auto driver = CanonicalPath(m_sysfsRoot + "/bus/usb/devices/" + interfaceName + "/driver");
    const auto ftdiSio = CanonicalPath(m_sysfsRoot + "/bus/usb/drivers/" + kDriverName);
    // If either link cannot be resolved, the interface counts as not held, so Unbind skips it.
    return driver && ftdiSio && *driver == *ftdiSio;
}

bool FtdiDriverBinder::HasDriver(const std::string& interfaceName) const
{
    struct stat info {};
    // lstat counts the driver link even when its target cannot be resolved; any driver at all, not
    // only ftdi_sio, makes this true.
    return lstat((m_sysfsRoot + "/bus/usb/devices/" + interfaceName + "/driver").c_str(), &info) == 0;
}

int FtdiDriverBinder::WriteDriverFile(const char* fileName, const std::string& interfaceName) const
{
    const std::string path = m_sysfsRoot + "/bus/usb/drivers/" + kDriverName + "/" + fileName;
    // The name goes out without a newline in one write, retried only on EINTR. A short write is
    // EIO. The descriptor is closed on every path after a successful open.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int error = 0;
    ssize_t written;
    do
        written = write(fd, interfaceName.data(), interfaceName.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        error = errno;
    else if (static_cast<size_t>(written) != interfaceName.size())
        error = EIO;
    close(fd);
    return error;
}

std::vector<std::string> FtdiDriverBinder::Remembered() const
{
    std::vector<std::string> names;
    const int fd = OpenStateFile(m_stateFile, O_RDONLY);
    if (fd < 0)
        return names;
    std::istringstream lines(ReadBounded(fd));
    close(fd);
    std::string line;
    // Lines that are not interface names are dropped, and so are repeats, keeping the first-seen
    // order. A missing or refused file reads as nothing remembered.
    while (std::getline(lines, line))
        if (IsUsbInterfaceName(line) && std::find(names.begin(), names.end(), line) == names.end())
            names.push_back(line);
    return names;
}

int FtdiDriverBinder::Remember(const std::vector<std::string>& interfaceNames, bool append) const
{
    // With append, the names follow the existing ones. Without it, the file ends up holding
    // exactly these names, or nothing when the list is empty.
    const int fd = OpenStateFile(m_stateFile, O_WRONLY | O_CREAT | (append ? O_APPEND : 0));
    if (fd < 0)
        return errno;
    std::string text;
    for (const auto& name : interfaceNames)
        text += name + "\n";
    // Truncated only once it is known to be the helper's own file.
    int error = (!append && ftruncate(fd, 0) != 0) ? errno : 0;
    if (error == 0)
        error = WriteAll(fd, text);
    // A close failure is reported only if nothing failed before it.
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Rewrites the whole file as Remembered minus every copy of the name.
int FtdiDriverBinder::Forget(const std::string& interfaceName) const
{
    std::vector<std::string> names = Remembered();
    names.erase(std::remove(names.begin(), names.end(), interfaceName), names.end());
    return Remember(names, false);
}

OSStatus FtdiDriverBinder::Unbind()
{
    for (const auto& name : Interfaces()) {
        if (!IsFtdiConverter(name) || !IsHeldByFtdiSio(name))
            continue;
        // The name is remembered before the unbind, so an unbound interface can never be missing
        // from the file.
        int error = Remember({name}, true);
        if (error == 0) {
            error = WriteDriverFile("unbind", name);
            // Still bound: a later load must not bind it should someone else unbind it meanwhile.
            if (error != 0)
                Forget(name);
        }
        // Stops at the first failure; the interfaces already unbound stay unbound and remembered.
        if (error != 0)
            return BASErrnoToOSStatus(error);
    }
    return kBASNoError;
}

OSStatus FtdiDriverBinder::Rebind()
{
    int firstError = 0;
    std::vector<std::string> keep;
    for (const auto& name : Remembered()) {
        struct stat info {};
        const std::string path = m_sysfsRoot + "/bus/usb/devices/" + name;
        // Gone (unplugged) or already bound again (replugged): nothing to give back.
        if (stat(path.c_str(), &info) != 0 || !IsFtdiConverter(name) || HasDriver(name))
            continue;
        const int error = WriteDriverFile("bind", name);
        if (error != 0) {
            keep.push_back(name);
            if (firstError == 0)
                firstError = error;
        }
    }
    // The file is always rewritten. Names skipped as gone or already bound are dropped along with
    // the bound ones, so after full success it is empty.
    const int stateError = Remember(keep, false);
    // A bind error wins over a state-file error: a failed bind with EACCES and a failed rewrite
    // with ENOSPC report EACCES.
    if (firstError == 0)
        firstError = stateError;
    return BASErrnoToOSStatus(firstError);
}
