#include "HelperTestSupport.h"
#include "ZerithPrivilegedHelper/FtdiDriverBinder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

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
            fs::create_directory_symlink(DriverDirectory(driver), Devices() + "/" + interfaceName + "/driver");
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

private:
    std::string DriverDirectory(const std::string& driver) const { return m_root + "/bus/usb/drivers/" + driver; }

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
