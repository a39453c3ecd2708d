#include "ZerithPrivilegedHelper/FtdiDriverBinder.h"

#include "ZerithPrivilegedHelper/BASStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

namespace {

constexpr char kDriverName[] = "ftdi_sio";
constexpr char kVendor[] = "0403";
constexpr char kProduct[] = "6001";

// A USB interface name as the kernel makes it ("1-1.2:1.0"). Names read from sysfs or from the state
// file are written back to driver files only when they have this shape.
bool IsInterfaceName(const std::string& name)
{
    const auto colon = name.find(':');
    if (name.empty() || name.size() > 64 || colon == std::string::npos || colon == 0 ||
        name.find(':', colon + 1) != std::string::npos)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; });
}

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
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir((m_sysfsRoot + "/bus/usb/devices").c_str()), closedir);
    if (!directory)
        return names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (IsInterfaceName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FtdiDriverBinder::IsFtdiConverter(const std::string& interfaceName) const
{
    // The interface "1-1.2:1.0" belongs to the device "1-1.2", which carries the ids.
    const std::string device = m_sysfsRoot + "/bus/usb/devices/" + interfaceName.substr(0, interfaceName.find(':'));
    return ReadFirstLine(device + "/idVendor") == kVendor && ReadFirstLine(device + "/idProduct") == kProduct;
}

std::string FtdiDriverBinder::DriverOf(const std::string& interfaceName) const
{
    char target[4096];
    const std::string link = m_sysfsRoot + "/bus/usb/devices/" + interfaceName + "/driver";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    const std::string path(target, static_cast<size_t>(length));
    return path.substr(path.find_last_of('/') + 1);
}

int FtdiDriverBinder::WriteDriverFile(const char* fileName, const std::string& interfaceName) const
{
    const std::string path = m_sysfsRoot + "/bus/usb/drivers/" + kDriverName + "/" + fileName;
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
    std::ifstream file(m_stateFile);
    std::string line;
    while (std::getline(file, line))
        if (IsInterfaceName(line) && std::find(names.begin(), names.end(), line) == names.end())
            names.push_back(line);
    return names;
}

int FtdiDriverBinder::Remember(const std::vector<std::string>& interfaceNames, bool append) const
{
    const int fd = open(m_stateFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC),
                        0600);
    if (fd < 0)
        return errno;
    std::string text;
    for (const auto& name : interfaceNames)
        text += name + "\n";
    int error = 0;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        error = errno != 0 ? errno : EIO;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

OSStatus FtdiDriverBinder::Unbind()
{
    for (const auto& name : Interfaces()) {
        if (!IsFtdiConverter(name) || DriverOf(name) != kDriverName)
            continue;
        int error = WriteDriverFile("unbind", name);
        if (error == 0)
            error = Remember({name}, true);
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
        if (stat(path.c_str(), &info) != 0 || !IsFtdiConverter(name) || !DriverOf(name).empty())
            continue;
        const int error = WriteDriverFile("bind", name);
        if (error != 0) {
            keep.push_back(name);
            if (firstError == 0)
                firstError = error;
        }
    }
    const int stateError = Remember(keep, false);
    if (firstError == 0)
        firstError = stateError;
    return BASErrnoToOSStatus(firstError);
}
