/*
 * Checks the security settings and loads the bridge's key pair. Each Check function takes the
 * settings and a value and returns an error phrase, with an empty string meaning the setting is
 * acceptable. The key-file checks ignore the value: they read the file the setting names and
 * require a 1024-bit RSA key of the right kind. LoadSecuritySettings reads both key files and
 * hands them to Crypto::SetKeyPair, putting a message that names the settings into error when it
 * fails.
 */
#include "shared/security/SecuritySettings.h"

#include "shared/security/Crypto.h"

#include <tomcrypt.h>

#include <fstream>

namespace securitysettings {
namespace {

// Empty when the DER bytes are a 1024-bit RSA key of the wanted kind.
std::string RsaKeyProblem(const std::vector<uint8_t>& der, int wantedType)
{
    const Crypto registration;  // makes sure the library's math provider is in place
    rsa_key key;
    // An empty file is rejected before the library is asked to parse it.
    if (der.empty() || rsa_import(der.data(), der.size(), &key) != CRYPT_OK)
        return "does not name a DER RSA key";
    const bool rightType = key.type == wantedType;
    // Read before rsa_free releases the key; the size is the modulus in bytes, so 128 bytes means
    // 1024 bits.
    const int size = rsa_get_size(&key);
    rsa_free(&key);
    if (!rightType)
        return wantedType == PK_PRIVATE ? "names a key without its private part" : "names a private key, not a public key";
    if (size != 128)
        return "names a key whose modulus is not 1024 bits";
    return "";
}

std::string KeyFileProblem(const Settings& settings, const char* key, int wantedType)
{
    const auto der = settings.ReadFile(key);
    if (!der)
        return "names a file that cannot be read (" + settings.GetPath(key) + ")";
    return RsaKeyProblem(*der, wantedType);
}

}  // namespace

std::string CheckPrivateKeyFile(const Settings& settings, const std::string&)
{
    // The passed value is not used; the file is found through the setting's own path.
    return KeyFileProblem(settings, kPrivateKeyFile, PK_PRIVATE);
}

std::string CheckPublicKeyFile(const Settings& settings, const std::string&)
{
    return KeyFileProblem(settings, kPublicKeyFile, PK_PUBLIC);
}

std::string CheckHostText(const Settings&, const std::string& value)
{
    return value.empty() ? "is empty" : "";
}

std::string CheckNamespace(const Settings&, const std::string& value)
{
    return CheckNamespaceText(value);
}

std::string CheckNamespaceText(const std::string& value)
{
    // "ns/" passes, "ns" fails. Characters below 0x21 include the space, so a namespace with a
    // space is rejected.
    if (value.empty() || value.back() != '/')
        return "does not end with a slash";
    // The namespace is written into an XML attribute and a quoted header field.
    for (const unsigned char c : value)
        if (c < 0x21 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'')
            return "contains a character that cannot stand in a URI";
    return "";
}

std::string CheckCaFile(const Settings& settings, const std::string&)
{
    // Only checks that the file opens; its contents are not examined.
    std::ifstream file(settings.GetPath(kCaFile));
    return file ? "" : "names a file that cannot be read (" + settings.GetPath(kCaFile) + ")";
}

}  // namespace securitysettings

bool LoadSecuritySettings(const Settings& settings, std::string& error)
{
    using namespace securitysettings;
    const auto privateKey = settings.ReadFile(kPrivateKeyFile);
    const auto publicKey = settings.ReadFile(kPublicKeyFile);
    // Both files are read before either is checked. When both fail, the message names the
    // private-key setting.
    if (!privateKey || !publicKey) {
        error = std::string("setting ") + (privateKey ? kPublicKeyFile : kPrivateKeyFile) +
                " names a file that cannot be read";
        return false;
    }
    if (!Crypto::SetKeyPair(*privateKey, *publicKey, error)) {
        // SetKeyPair's own message is kept and prefixed with the names of both settings.
        error = std::string("settings ") + kPrivateKeyFile + " and " + kPublicKeyFile + ": " + error;
        return false;
    }
    return true;
}
