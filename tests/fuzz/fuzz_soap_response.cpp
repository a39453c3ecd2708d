// Feeds arbitrary web-service answers to every result rule, with output buffers of the callers'
// 512 bytes; any read or write outside the answer or the buffers is a finding.
#include "shared/security/Server.h"
#include "shared/security/SoapResponse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read past the answer's end is caught.
    std::vector<char> answer(data, data + size);
    const SoapResponse response(answer.data(), answer.size());

    std::vector<unsigned char> first(Server::kOutputCapacity);
    std::vector<unsigned char> second(Server::kOutputCapacity);
    int firstLength = 0;
    int secondLength = 0;
    const SoapResponse::Output a{first.data(), &firstLength, Server::kOutputCapacity};
    const SoapResponse::Output b{second.data(), &secondLength, Server::kOutputCapacity};

    int bridge = 0;
    response.ParseHello(&bridge);
    response.ParseStringPair("<validateBridgeUserResult>", a, b, false);
    response.ParseStringPair("<validateMiravaPublicKeyPacketResult>", a, b, true);
    response.ParseOptional("<requestSolvaneKeyResult>", a);
    response.ParseOptional("<requestSessionKeyResult>", a);
    response.ParseRequired("<generatePublicKeyPacketResult>", a);
    response.ParseRequired("<validateMiravaAESKeyPacketResult>", a);
    if (firstLength < 0 || firstLength > Server::kOutputCapacity || secondLength < 0 ||
        secondLength > Server::kOutputCapacity)
        __builtin_trap();
    return 0;
}
