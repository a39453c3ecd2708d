#include "HelperTestSupport.h"
#include "mac/ZerithPrivilegedHelper/FtdiDriverBinder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A sysfs tree with a few USB devices. Writing to a driver's bind/unbind file only appends to it, so
// the fixture plays the kernel: it moves the driver links as the written names say.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& root) : m_root(root)
    {
        for (const char* driver : {"ftdi_sio", "usbfs", "cdc_acm"}) {
            fs::create_directories(DriverDirectory(driver));
            helpertest::WriteFile(DriverDirectory(driver) + "/bind", "");
            helpertest::WriteFile(DriverDirectory(driver) + "/unbind", "");
        }
    }

    void AddDevice(const std::string& device, const std::string& vendor, const std::string& product)
    {
        helpertest::WriteFile(Devices() + "/" + device + "/idVendor", vendor + "\n");
        helpertest::WriteFile(Devices() + "/" + device + "/idProduct", product + "\n");
    }

    void AddInterface(const std::string& interfaceName, const std::string& driver)
    {
        fs::create_directories(Devices() + "/" + interfaceName);
        if (!driver.empty())
            LinkDriver(interfaceName, DriverDirectory(driver));
    }

    // An interface whose driver link holds exactly the given target.
    void LinkDriver(const std::string& interfaceName, const std::string& target)
    {
        fs::create_directory_symlink(target, Devices() + "/" + interfaceName + "/driver");
    }

    void Unplug(const std::string& interfaceName) { fs::remove_all(Devices() + "/" + interfaceName); }

    // What was written to a driver file since the last call, one name per write.
    std::string Consume(const std::string& driver, const char* file)
    {
        const std::string path = DriverDirectory(driver) + "/" + file;
        const std::string text = helpertest::ReadFile(path);
        helpertest::WriteFile(path, "");
        return text;
    }

    // The kernel's side of an unbind: the interfaces lose their driver link.
    void ApplyUnbind(const std::vector<std::string>& names)
    {
        for (const auto& name : names)
            fs::remove(Devices() + "/" + name + "/driver");
    }

    std::string Devices() const { return m_root + "/bus/usb/devices"; }
    std::string DriverDirectory(const std::string& driver) const { return m_root + "/bus/usb/drivers/" + driver; }

private:

    std::string m_root;
};

class FtdiDriverBinderTest : public ::testing::Test {
protected:
    FtdiDriverBinderTest() : m_sysfs(m_folder.Path() + "/sys"), m_binder(m_folder.Path() + "/sys", StateFile()) {}

    void SetUp() override
    {
        m_sysfs.AddDevice("1-1", "0403", "6001");  // serial cutter behind ftdi_sio
        m_sysfs.AddInterface("1-1:1.0", "ftdi_sio");
        m_sysfs.AddDevice("1-2", "0403", "6015");  // another FTDI chip: not ours
        m_sysfs.AddInterface("1-2:1.0", "ftdi_sio");
        m_sysfs.AddDevice("1-3", "0403", "6001");  // opened by a user-space program
        m_sysfs.AddInterface("1-3:1.0", "usbfs");
        m_sysfs.AddDevice("1-4", "0403", "6001");  // unbound by someone else
        m_sysfs.AddInterface("1-4:1.0", "");
        m_sysfs.AddDevice("2-5.1", "0403", "6001");  // a second cutter on a hub
        m_sysfs.AddInterface("2-5.1:1.0", "ftdi_sio");
    }

    std::string StateFile() const { return m_folder.Path() + "/state"; }

    helpertest::TemporaryFolder m_folder;
    FakeSysfs m_sysfs;
    FtdiDriverBinder m_binder;
};

}  // namespace

TEST_F(FtdiDriverBinderTest, UnloadTouchesOnlyFtdiSioInterfacesOfTheConverter)
{
    EXPECT_EQ(m_binder.Unbind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "unbind"), "1-1:1.02-5.1:1.0");
    EXPECT_EQ(m_sysfs.Consume("usbfs", "unbind"), "");
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "");
}

TEST_F(FtdiDriverBinderTest, LoadAfterUnloadRebindsExactlyThose)
{
    ASSERT_EQ(m_binder.Unbind(), 0);
    ASSERT_EQ(m_sysfs.Consume("ftdi_sio", "unbind"), "1-1:1.02-5.1:1.0");
    m_sysfs.ApplyUnbind({"1-1:1.0", "2-5.1:1.0"});

    // A later run of the helper knows what the earlier one took.
    FtdiDriverBinder laterRun(m_folder.Path() + "/sys", StateFile());
    EXPECT_EQ(laterRun.Rebind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "1-1:1.02-5.1:1.0");
    EXPECT_EQ(helpertest::ReadFile(StateFile()), "");

    // Nothing remembered any more: a second load binds nothing, not even the driverless 1-4.
    EXPECT_EQ(laterRun.Rebind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "");
}

TEST_F(FtdiDriverBinderTest, LoadSkipsUnpluggedAndReboundInterfaces)
{
    ASSERT_EQ(m_binder.Unbind(), 0);
    m_sysfs.Consume("ftdi_sio", "unbind");
    // 1-1 was unplugged; 2-5.1 still has its driver (replugged and bound by the kernel).
    m_sysfs.Unplug("1-1:1.0");
    EXPECT_EQ(m_binder.Rebind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "");
}

TEST_F(FtdiDriverBinderTest, StateFileEntriesAreValidatedBeforeUse)
{
    helpertest::WriteFile(StateFile(), "../../../etc/passwd\n1-4:1.0\n1-4:1.0\nx\n");
    EXPECT_EQ(m_binder.Rebind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "1-4:1.0");
}

TEST_F(FtdiDriverBinderTest, FailuresAreReportedAsErrnoStatus)
{
    fs::remove(m_folder.Path() + "/sys/bus/usb/drivers/ftdi_sio/unbind");
    EXPECT_EQ(m_binder.Unbind(), 100000 + ENOENT);
    EXPECT_EQ(helpertest::ReadFile(StateFile()), "");

    FtdiDriverBinder noSysfs(m_folder.Path() + "/missing", m_folder.Path() + "/no-such-folder/state");
    EXPECT_EQ(noSysfs.Unbind(), 0);
    EXPECT_NE(noSysfs.Rebind(), 0);
}

TEST_F(FtdiDriverBinderTest, NamesOutsideTheInterfaceShapeAreNeverWritten)
{
    // Folders a kernel would never make, each looking like a held converter to a lax check: "..:.."
    // takes its ids from the folder above the devices ("bus/usb").
    helpertest::WriteFile(m_folder.Path() + "/sys/bus/usb/idVendor", "0403\n");
    helpertest::WriteFile(m_folder.Path() + "/sys/bus/usb/idProduct", "6001\n");
    const std::vector<std::string> foreign = {"..:..", "1-1:..", "1-1:1.0.", "1-1.:1.0", "1-1:1..0"};
    for (const auto& name : foreign)
        m_sysfs.AddInterface(name, "ftdi_sio");

    EXPECT_EQ(m_binder.Unbind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "unbind"), "1-1:1.02-5.1:1.0");

    // Driverless and remembered: a lax state-file check would bind them again.
    m_sysfs.ApplyUnbind(foreign);
    std::string state;
    for (const auto& name : foreign)
        state += name + "\n";
    helpertest::WriteFile(StateFile(), state);
    EXPECT_EQ(m_binder.Rebind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "bind"), "");
}

TEST_F(FtdiDriverBinderTest, DriverLinkMustLeadToTheFtdiSioFolderItself)
{
    fs::create_directories(m_folder.Path() + "/elsewhere/ftdi_sio");
    fs::create_directories(m_sysfs.DriverDirectory("ftdi_sio") + "/ftdi_sio");
    const struct {
        const char* interfaceName;
        std::string target;
        bool unbound;
    } cases[] = {
        {"1-6:1.0", "../../drivers/ftdi_sio", true},  // relative, as the kernel makes it
        {"1-7:1.0", m_sysfs.DriverDirectory("usbfs") + "/../ftdi_sio", true},
        {"1-8:1.0", m_folder.Path() + "/elsewhere/ftdi_sio", false},
        {"1-9:1.0", m_sysfs.DriverDirectory("ftdi_sio") + "/ftdi_sio", false},
        {"1-10:1.0", m_folder.Path() + "/no-such-folder/ftdi_sio", false},
    };
    for (const auto& c : cases) {
        m_sysfs.AddDevice(std::string(c.interfaceName).substr(0, std::string(c.interfaceName).find(':')), "0403",
                          "6001");
        fs::create_directories(m_sysfs.Devices() + "/" + c.interfaceName);
        m_sysfs.LinkDriver(c.interfaceName, c.target);
    }
    EXPECT_EQ(m_binder.Unbind(), 0);
    EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "unbind"), "1-1:1.01-6:1.01-7:1.02-5.1:1.0");
}

TEST_F(FtdiDriverBinderTest, StateFileThatIsNotThePlainFileItselfUnbindsNothing)
{
    const std::string target = m_folder.Path() + "/target";
    helpertest::WriteFile(target, "kept\n");
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"symlink to a file", [&] { fs::create_symlink(target, StateFile()); }},
        {"dangling symlink", [&] { fs::create_symlink(m_folder.Path() + "/created-through-link", StateFile()); }},
        {"hard link", [&] { fs::create_hard_link(target, StateFile()); }},
        {"folder", [&] { fs::create_directory(StateFile()); }},
    };
    for (const auto& c : cases) {
        c.plant();
        EXPECT_NE(m_binder.Unbind(), 0) << c.name;
        EXPECT_EQ(m_sysfs.Consume("ftdi_sio", "unbind"), "") << c.name;
        EXPECT_EQ(helpertest::ReadFile(target), "kept\n") << c.name;
        EXPECT_FALSE(fs::exists(m_folder.Path() + "/created-through-link")) << c.name;
        fs::remove(StateFile());
    }
}
