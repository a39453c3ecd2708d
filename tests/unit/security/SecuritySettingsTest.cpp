/*
 * Checks that security settings are refused when broken. Each case starts from the development
 * settings file and changes one key, then expects validation to fail with an error naming that
 * key. Loading is also expected to stop when key files are missing.
 */
#include "shared/security/SecuritySettings.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

namespace {

// Each case changes one security setting of the development set and must be refused, naming it.
TEST(SecuritySettingsTest, ValidationRefusesBadSecuritySettings)
{
    const std::string dev = testpaths::SourceDirectory() + "/config/dev/";
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {securitysettings::kPrivateKeyFile, dev + "rsa-public.der"},
        {securitysettings::kPrivateKeyFile, dev + "no-such-file.der"},
        {securitysettings::kPublicKeyFile, dev + "rsa-private.der"},
        {securitysettings::kPublicKeyFile, dev + "bridge.conf"},
        {securitysettings::kNamespace, "http://zerith.example/service"},
        {securitysettings::kNamespace, "http://zerith.example/\"x/"},
        {securitysettings::kHostText, ""},
        {securitysettings::kCaFile, dev + "missing-ca.pem"},
    };
    // The file is reloaded for each case, so only that case's single change is tested.
    for (const auto& c : cases) {
        Settings settings;
        std::string error;
        ASSERT_TRUE(settings.LoadFile(testpaths::DevSettingsFile(), error)) << error;
        settings.Set(c.key, c.value);
        EXPECT_FALSE(ValidateBridgeSettings(settings, error)) << c.key << " = " << c.value;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
}

TEST(SecuritySettingsTest, MissingKeyFilesStopTheLoad)
{
    Settings settings;
    std::string error;
    // Only the public key path is set, and the error names the private key file.
    settings.Set(securitysettings::kPublicKeyFile, "/nonexistent/public.der");
    EXPECT_FALSE(LoadSecuritySettings(settings, error));
    EXPECT_NE(error.find(securitysettings::kPrivateKeyFile), std::string::npos) << error;
}

}  // namespace
