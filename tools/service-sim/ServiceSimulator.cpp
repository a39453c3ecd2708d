/*
 * Assembles the simulated service: options taken from the bridge's settings, a test certificate
 * when HTTPS is asked for, the RSA keys, the SOAP methods and an HTTP server whose handler is
 * Handle. Handle logs each request, applies the active fault, checks the method and path, then
 * hands the SOAPAction and body to SoapMethods.
 */
#include "ServiceSimulator.h"

#include "shared/common/Settings.h"
#include "shared/security/SecuritySettings.h"

namespace {

std::optional<HttpServer::TlsFiles> TlsOf(const std::unique_ptr<TestCertificate>& certificate)
{
    // Without a certificate, the server runs plain HTTP.
    if (!certificate)
        return std::nullopt;
    return HttpServer::TlsFiles{certificate->CertificateFile(), certificate->KeyFile()};
}

// An answer no SOAP reader can take for one: a start of the envelope, then markup cut short, NULs
// and bytes that are no UTF-8, repeated past any small read buffer.
std::string GarbledBody()
{
    static const char kPiece[] = "<?xml version=\"1.0\"?><soap:Envelope><soap:Bo\0\xff\xfe<<<&#x;]]>\xc3\x28</";
    std::string body;
    while (body.size() < 4096)
        body.append(kPiece, sizeof kPiece - 1);
    return body;
}

}  // namespace

ServiceSimulator::Options ServiceSimulator::Options::FromSettings(const Settings& settings, bool https)
{
    Options options;
    options.https = https;
    options.privateKeyFile = settings.GetPath(securitysettings::kPrivateKeyFile);
    options.publicKeyFile = settings.GetPath(securitysettings::kPublicKeyFile);
    options.hostText = settings.GetOr(securitysettings::kHostText, "");
    options.serviceNamespace = settings.GetOr(securitysettings::kNamespace, "");
    return options;
}

// Members are built in declaration order. m_methods keeps references to the m_keys and m_faults
// built before it, and TlsOf reads m_certificate, which is already set.
ServiceSimulator::ServiceSimulator(const Options& options)
    : m_certificate(options.https ? std::make_unique<TestCertificate>() : nullptr),
      m_keys(options.privateKeyFile, options.publicKeyFile),
      m_methods(m_keys, m_faults, options.hostText, options.serviceNamespace, options.bridgeNumber),
      m_server([this](const RecordedRequest& request) { return Handle(request); }, TlsOf(m_certificate))
{
    // Accepting starts only once every member the handler touches exists.
    m_port = m_server.Start(options.port);
}

// Joins every connection thread while the log, faults and methods that Handle uses still exist.
ServiceSimulator::~ServiceSimulator() { m_server.Stop(); }

std::string ServiceSimulator::Host() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string ServiceSimulator::CaFile() const { return m_certificate ? m_certificate->CertificateFile() : ""; }

HttpReply ServiceSimulator::Handle(const RecordedRequest& request)
{
    // Logged before any fault or check, so unanswered and 404 requests also appear in Requests().
    m_log.Add(request);
    HttpReply reply;
    // NoAnswer is checked before the path, so every request hangs, even one on a wrong path.
    if (m_faults.Current() == ServiceFault::NoAnswer) {
        reply.answer = false;
        return reply;
    }
    // The delay is nonzero only under Slow, and it applies equally to 404, garbled and SOAP
    // replies.
    reply.delay = m_faults.Delay();
    if (request.method != "POST" || request.target != kServicePath) {
        reply.status = 404;
        return reply;
    }
    if (m_faults.Current() == ServiceFault::Garbled) {
        reply.status = 200;
        reply.body = GarbledBody();
        return reply;
    }
    const SoapMethods::Result result = m_methods.Answer(request.Header("SOAPAction"), request.body);
    reply.status = result.status;
    reply.body = result.body;
    return reply;
}
