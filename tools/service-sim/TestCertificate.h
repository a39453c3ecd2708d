#pragma once

#include <string>

// A self-signed certificate for 127.0.0.1 and localhost with its private key, made with OpenSSL
// when constructed and written as PEM files to a fresh temporary folder, which goes with the
// object. The certificate doubles as the CA file a client trusts.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    const std::string& CertificateFile() const { return m_certificateFile; }
    const std::string& KeyFile() const { return m_keyFile; }

private:
    std::string m_directory;
    std::string m_certificateFile;
    std::string m_keyFile;
};
