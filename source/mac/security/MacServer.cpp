#include "mac/security/MacServer.h"

#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "shared/security/SecuritySettings.h"

#include <cstring>
#include <mutex>

namespace {

struct DefaultAddress {
    std::mutex mutex;
    std::string host;
    bool https = false;
};

DefaultAddress& Defaults()
{
    static DefaultAddress defaults;
    return defaults;
}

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

MacServer::MacServer()
{
    std::lock_guard<std::mutex> lock(Defaults().mutex);
    m_host = Defaults().host;
    m_https = Defaults().https;
}

MacServer::MacServer(const std::string& host, bool https) : m_host(host), m_https(https) {}

void MacServer::SetDefaultAddress(const std::string& host, bool https)
{
    std::lock_guard<std::mutex> lock(Defaults().mutex);
    Defaults().host = host;
    Defaults().https = https;
}

void MacServer::SetAddress(const std::string& host, bool https)
{
    m_host = host;
    m_https = https;
}

bool MacServer::IsPlainHost(const std::string& host)
{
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
    if (envelope.size() > kEnvelopeCapacity)
        return {};
    return envelope;
}

std::unique_ptr<char[]> MacServer::MakeServerRequest(const char* method, const char* body, int& length)
{
    const Settings& settings = Settings::Instance();
    const std::string serviceNamespace = settings.GetOr(securitysettings::kNamespace, "");
    const auto client = Platform::Get<HttpClient>();
    if (client == nullptr || body == nullptr || !IsPlainMethod(method) || !IsPlainHost(m_host) ||
        serviceNamespace.empty() || !securitysettings::CheckNamespace(settings, serviceNamespace).empty())
        return nullptr;
    const std::string envelope = BuildEnvelope(serviceNamespace, method, body);
    if (envelope.empty())
        return nullptr;

    HttpPost post;
    post.url = std::string(m_https ? "https" : "http") + "://" + m_host + kServicePath;
    post.headers = {
        {"Host", m_host},
        {"User-Agent", "ZerithBridge version 1.0"},
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Content-Length", std::to_string(envelope.size())},
        {"SOAPAction", "\"" + serviceNamespace + method + "\""},
        {"Expect", ""},
        {"Accept", ""},
    };
    post.body = envelope;
    post.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(ProtocolTime(std::chrono::seconds(10)));
    post.caFile = settings.GetPath(securitysettings::kCaFile);
    post.maxResponseBytes = kResponseCapacity;

    HttpAnswer answer;
    std::string error;
    if (!client->Post(post, answer, error) || answer.status != 200)
        return nullptr;
    auto text = std::make_unique<char[]>(kResponseCapacity + 1);
    const size_t size = std::min(answer.body.size(), kResponseCapacity);
    std::memcpy(text.get(), answer.body.data(), size);
    text[size] = '\0';
    length = static_cast<int>(size);
    return text;
}
