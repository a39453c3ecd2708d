/*
 * Tests how MacServer builds and sends its SOAP posts, through a FakeHttpClient installed in
 * Platform for each test and removed after it. The tests check the URL scheme and path, the
 * timeout, parsing of the hello result, which statuses count as an answer, and the cap on answer
 * length. They also check that oversized or unsafe requests are refused before anything is posted.
 */
#include "mac/security/MacServer.h"
#include "shared/security/SecuritySettings.h"

#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Records what would go on the wire and answers with a set status and body.
class FakeHttpClient : public HttpClient {
public:
    // Keeps every request for inspection. When answers is off it returns false as a failed
    // transport would; otherwise it cuts the body to the request's maxResponseBytes, as the real
    // limit would.
    bool Post(const HttpPost& request, HttpAnswer& answer, std::string&) override
    {
        posts.push_back(request);
        if (!answers)
            return false;
        answer.status = status;
        answer.body = body.substr(0, request.maxResponseBytes);
        return true;
    }
    std::vector<HttpPost> posts;
    bool answers = true;
    long status = 200;
    std::string body;
};

class MacServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test's servers post through this fake, and their pauses go through a sleeper scaled
        // to 0.5.
        Platform::Install<HttpClient>(m_http);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.5));
    }
    // Restores an empty client and a 1.0 sleeper so that nothing from this fixture leaks into
    // other suites.
    void TearDown() override
    {
        Platform::Install<HttpClient>(nullptr);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    static ServiceEndpoint Endpoint(const std::string& host, bool https,
                                    const std::string& serviceNamespace = "http://ns.example/svc/")
    {
        ServiceEndpoint endpoint;
        endpoint.host = host;
        endpoint.https = https;
        endpoint.serviceNamespace = serviceNamespace;
        return endpoint;
    }

    std::shared_ptr<FakeHttpClient> m_http = std::make_shared<FakeHttpClient>();
};

TEST_F(MacServerTest, UrlSchemeFollowsTheHttpsChoice)
{
    for (const bool https : {false, true}) {
        MacServer server(Endpoint("service.example:8443", https));
        int length = 0;
        // The result is ignored; only the URL and timeout of the post are checked.
        server.MakeServerRequest("bridgeHello", "<hmac>0aff</hmac>\r\n", length);
        ASSERT_FALSE(m_http->posts.empty());
        EXPECT_EQ(m_http->posts.back().url, std::string(https ? "https" : "http") +
                                                 "://service.example:8443/tessalyservice/service1.asmx");
        EXPECT_EQ(m_http->posts.back().timeout, std::chrono::milliseconds(5000));
    }
}

TEST_F(MacServerTest, EveryCallGoesToTheEndpoint)
{
    MacServer server(Endpoint("default.example", true));
    int bridge = 0;
    const unsigned char hmac[] = {0x0A, 0xFF};
    m_http->body = "<bridgeHelloResult>42</bridgeHelloResult>";
    // SayHello hex-encodes the hmac in lowercase and reads the integer inside bridgeHelloResult.
    EXPECT_TRUE(server.SayHello(hmac, 2, &bridge));
    EXPECT_EQ(bridge, 42);
    EXPECT_EQ(m_http->posts.at(0).url, "https://default.example/tessalyservice/service1.asmx");
    EXPECT_NE(m_http->posts.at(0).body.find("<hmac>0aff</hmac>\r\n</bridgeHello>"), std::string::npos);
}

TEST_F(MacServerTest, OnlyStatus200IsAnAnswer)
{
    MacServer server(Endpoint("h", false));
    // Only 200 counts, so 204 fails too, though it is a success status.
    for (const long status : {500L, 404L, 204L}) {
        m_http->status = status;
        int length = 0;
        EXPECT_FALSE(server.MakeServerRequest("bridgeHello", "", length)) << status;
    }
    m_http->answers = false;
    int length = 0;
    EXPECT_FALSE(server.MakeServerRequest("bridgeHello", "", length));
}

TEST_F(MacServerTest, LongAnswersAreCutAtOneRead)
{
    MacServer server(Endpoint("h", false));
    m_http->body = std::string(20000, 'x');
    int length = 0;
    const auto answer = server.MakeServerRequest("bridgeHello", "", length);
    ASSERT_TRUE(answer);
    // The cap is 8191 bytes, and the returned text ends with a terminator, so strlen also gives
    // 8191.
    EXPECT_EQ(m_http->posts.back().maxResponseBytes, 8191u);
    EXPECT_EQ(length, 8191);
    EXPECT_EQ(std::strlen(answer.get()), 8191u);
}

TEST_F(MacServerTest, OversizedRequestsAreNotSent)
{
    MacServer server(Endpoint("h", false));
    int bridge = 0;
    // 1100 bytes become 2200 hex digits: more than the 2048-byte body.
    const std::vector<unsigned char> big(1100, 1);
    EXPECT_FALSE(server.SayHello(big.data(), static_cast<int>(big.size()), &bridge));
    // A body that fits its 2048 bytes but not the 4096-byte envelope with a long namespace.
    MacServer longNamespace(Endpoint("h", false, "http://ns.example/" + std::string(2100, 'n') + "/"));
    int length = 0;
    // The 2000-byte body fits its 2048 bytes, but the 2100-character namespace pushes the envelope
    // past 4096.
    EXPECT_FALSE(longNamespace.MakeServerRequest("bridgeHello", std::string(2000, 'b').c_str(), length));
    EXPECT_TRUE(m_http->posts.empty());
}

TEST_F(MacServerTest, UnsafeNamespaceOrMethodIsNotSent)
{
    int length = 0;
    // A namespace with a quote and angle brackets, and a method name with a space, are both
    // refused before posting.
    MacServer unsafeNamespace(Endpoint("h", false, "http://ns.example/\"><x/"));
    EXPECT_FALSE(unsafeNamespace.MakeServerRequest("bridgeHello", "", length));
    MacServer server(Endpoint("h", false, "http://ns.example/"));
    EXPECT_FALSE(server.MakeServerRequest("bridge Hello", "", length));
    EXPECT_TRUE(m_http->posts.empty());
}

}  // namespace
