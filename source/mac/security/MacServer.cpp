/*
 * Sends one SOAP call: checks the method, host and namespace, wraps the body in an envelope, POSTs
 * it through the platform's HttpClient and copies the answer into a NUL-terminated buffer. Any
 * failed check, transport error or non-200 status gives nullptr and leaves length untouched.
 */
#include "mac/security/MacServer.h"

#include "shared/common/BridgeLog.h"

#include "platform/Sleeper.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "shared/security/SecuritySettings.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kShortestRequestWait(2000);

// Only non-empty ASCII letters and digits pass, since the method becomes an XML element name and
// part of the SOAPAction header.
bool IsPlainMethod(const char* method)
{
    if (method == nullptr || *method == '\0')
        return false;
    for (const char* c = method; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

}  // namespace

// Server is built from endpoint.hostText before the endpoint is moved into m_endpoint, since base
// classes are initialised before members.
MacServer::MacServer(ServiceEndpoint endpoint) : Server(endpoint.hostText), m_endpoint(std::move(endpoint)) {}

bool MacServer::IsPlainHost(const std::string& host)
{
    // Empty hosts and hosts over 511 characters are refused.
    if (host.empty() || host.size() > 511)
        return false;
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

std::string MacServer::BuildEnvelope(const std::string& serviceNamespace, const std::string& method,
                                     const std::string& body)
{
    std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>\r\n";
    envelope += "<" + method + " xmlns=\"" + serviceNamespace + "\">\r\n";
    envelope += body;
    envelope += "</" + method + ">\r\n</soap:Body>\r\n</soap:Envelope>";
    // Checked after building, so the limit covers the fixed envelope text as well as the
    // namespace, method and body.
    if (envelope.size() > kEnvelopeCapacity)
        return {};
    return envelope;
}

std::unique_ptr<char[]> MacServer::MakeServerRequest(const char* method, const char* body, int& length)
{
    const std::string& serviceNamespace = m_endpoint.serviceNamespace;
    const std::string& host = m_endpoint.host;
    const auto client = Platform::Get<HttpClient>();
    // A non-empty result from CheckNamespaceText is taken as a rejection.
    if (client == nullptr || body == nullptr || !IsPlainMethod(method) || !IsPlainHost(host) ||
        serviceNamespace.empty() || !securitysettings::CheckNamespaceText(serviceNamespace).empty())
        return nullptr;
    const std::string envelope = BuildEnvelope(serviceNamespace, method, body);
    if (envelope.empty())
        return nullptr;

    HttpPost post;
    post.url = std::string(m_endpoint.https ? "https" : "http") + "://" + host + kServicePath;
    // SOAPAction joins namespace and method with nothing between: urn:svc/ and Login give
    // "urn:svc/Login" in quotes.
    post.headers = {
        {"Host", host},
        {"User-Agent", "ZerithBridge version 1.0"},
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Content-Length", std::to_string(envelope.size())},
        {"SOAPAction", "\"" + serviceNamespace + method + "\""},
        {"Expect", ""},
        {"Accept", ""},
    };
    post.body = envelope;
    // The wait is scaled with every protocol time, but never below what one request to the service
    // takes on a loaded machine: the service's own work does not scale down.
    post.timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(ProtocolTime(std::chrono::seconds(10))),
                            kShortestRequestWait);
    post.caFile = m_endpoint.caFile;
    post.maxResponseBytes = kResponseCapacity;

    HttpAnswer answer;
    std::string error;
    if (!client->Post(post, answer, error)) {
        LogWarning("web service call %s failed: %s", method, error.c_str());
        return nullptr;
    }
    // Any status other than 200, including other 2xx codes, is a failure.
    if (answer.status != 200) {
        LogWarning("web service call %s answered HTTP status %ld", method, static_cast<long>(answer.status));
        return nullptr;
    }
    // Capacity plus one byte, so even a body cut at kResponseCapacity (8191) bytes leaves room for
    // the NUL.
    auto text = std::make_unique<char[]>(kResponseCapacity + 1);
    const size_t size = std::min(answer.body.size(), kResponseCapacity);
    std::memcpy(text.get(), answer.body.data(), size);
    text[size] = '\0';
    length = static_cast<int>(size);
    return text;
}
