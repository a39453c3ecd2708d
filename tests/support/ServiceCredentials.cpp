/*
 * Builds credentials carrying two values encrypted with the service's public key: a hello of the
 * host hash plus the current time, and a fixed 64-byte pattern.
 */
#include "ServiceCredentials.h"

#include "shared/common/Settings.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/SecuritySettings.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> EncryptForService(Crypto& crypto, const std::vector<unsigned char>& plain)
{
    int length = static_cast<int>(plain.size());
    ByteBuffer out = crypto.EncryptDataWithPublicKey(plain.data(), length);
    // An empty result from the encryption is turned into an exception.
    if (!out)
        throw std::runtime_error("cannot encrypt for the service");
    return std::vector<unsigned char>(out.get(), out.get() + length);
}

}  // namespace

std::shared_ptr<Credentials> MakeServiceCredentials()
{
    Crypto crypto;
    const std::string host = Settings::Instance().GetOr(securitysettings::kHostText, "");
    ByteBuffer digest = crypto.CreateHash(reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(host.size()));
    // The hello is the first 32 bytes of the host's hash, followed by the time in seconds low byte
    // first: 0x01020304 appends 04 03 02 01.
    std::vector<unsigned char> hello(digest.get(), digest.get() + 32);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    for (int i = 0; i < 4; ++i)
        hello.push_back(static_cast<unsigned char>(now >> (8 * i)));
    std::vector<unsigned char> blob(64);
    // Pattern bytes are i*5+3 (3, 8, 13, …), truncated to a byte, so index 51 gives 2.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<unsigned char>(i * 5 + 3);
    auto credentials = std::make_shared<Credentials>();
    credentials->SetUserID(7);
    credentials->SetBridgeID(12);
    credentials->SetHmac(EncryptForService(crypto, hello));
    credentials->SetHmacUK(EncryptForService(crypto, blob));
    return credentials;
}
