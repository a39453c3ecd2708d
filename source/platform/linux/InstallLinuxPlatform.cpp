/*
 * Registers the Linux implementation of each platform service with Platform, so code written
 * against the interfaces reaches polkit, libftdi1, libcurl, libusb and the Linux device, serial,
 * process and socket layers.
 */
#include "platform/Platform.h"
#include "platform/linux/LinuxHelperInstallSystem.h"
#include "platform/linux/PolkitAuthorizationService.h"
#include "platform/FtdiLibrary.h"
#include "platform/linux/LinuxFtdiLibrary.h"
#include "platform/HttpClient.h"
#include "platform/linux/CurlHttpClient.h"

#include "platform/DeviceFileProbe.h"
#include "platform/HidAccess.h"
#include "platform/HidWatchService.h"
#include "platform/SerialLineOpener.h"
#include "platform/SerialPortLookup.h"
#include "platform/UsbDeviceAccess.h"
#include "platform/UsbWatchService.h"
#include "platform/linux/LibusbDeviceAccess.h"
#include "platform/linux/LinuxDeviceFileProbe.h"
#include "platform/linux/LinuxHidAccess.h"
#include "platform/linux/LinuxHidWatchService.h"
#include "platform/linux/LinuxSerialLineOpener.h"
#include "platform/linux/LinuxSerialPortLookup.h"
#include "platform/linux/LinuxUsbWatchService.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/StreamSockets.h"
#include "platform/linux/LinuxStreamSockets.h"

// Each call makes one shared instance and installs it under its interface type, thirteen services
// in all.
void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
    Platform::Install<AuthorizationService>(std::make_shared<PolkitAuthorizationService>());
    Platform::Install<HelperInstallSystem>(std::make_shared<LinuxHelperInstallSystem>());
    Platform::Install<FtdiLibrary>(std::make_shared<LinuxFtdiLibrary>());
    // Constructing CurlHttpClient runs curl_global_init at install time rather than on the first
    // request.
    Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
    Platform::Install<UsbWatchService>(std::make_shared<LinuxUsbWatchService>());
    // LibusbDeviceAccess starts libusb lazily, on its first open check, not here.
    Platform::Install<UsbDeviceAccess>(std::make_shared<LibusbDeviceAccess>());
    Platform::Install<HidWatchService>(std::make_shared<LinuxHidWatchService>());
    // Each HidapiConnection keeps a shared_ptr to its LinuxHidAccess owner so that it can release
    // the device on Close.
    Platform::Install<HidAccess>(std::make_shared<LinuxHidAccess>());
    Platform::Install<SerialPortLookup>(std::make_shared<LinuxSerialPortLookup>());
    Platform::Install<SerialLineOpener>(std::make_shared<LinuxSerialLineOpener>());
    Platform::Install<DeviceFileProbe>(std::make_shared<LinuxDeviceFileProbe>());
    Platform::Install<ProcessTable>(std::make_shared<LinuxProcessTable>());
    Platform::Install<StreamSockets>(std::make_shared<LinuxStreamSockets>());
}
