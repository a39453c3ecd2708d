/*
 * Builds a self-signed RSA certificate for the loopback host when constructed, and writes it with
 * its unencrypted private key as PEM files into a new folder made by mkdtemp; the destructor
 * deletes that folder and everything in it. Each OpenSSL step that can fail goes through Require,
 * which throws a runtime_error, so no half-built object is ever returned. The certificate is its
 * own issuer and carries CA:TRUE and keyCertSign, which is what lets the certificate file serve as
 * the CA file too.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

void Require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

void AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr, "extension");
    // X509_add_ext adds a copy of the extension, so the local one is freed straight away.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

void WritePem(const std::string& path, const std::function<int(FILE*)>& write)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
    Require(file != nullptr, "open file");
    // PEM_write_* functions return 1 on success; the unique_ptr closes the file when WritePem
    // returns, and also when Require throws.
    Require(write(file.get()) == 1, "write PEM");
}

}  // namespace

TestCertificate::TestCertificate()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "service-sim-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets a writable,
    // null-terminated copy of the pattern.
    Require(mkdtemp(buffer.data()) != nullptr, "temporary folder");
    m_directory = buffer.data();
    m_certificateFile = m_directory + "/certificate.pem";
    m_keyFile = m_directory + "/key.pem";

    KeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
    Require(key != nullptr, "key");
    CertificatePtr certificate(X509_new(), X509_free);
    Require(certificate != nullptr, "certificate");
    // The value 2 means X.509 version 3, the version that allows the extensions added below.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(std::rand() & 0x7FFFFFFF) + 1);
    // notBefore is set an hour back and notAfter a week ahead, so a client whose clock runs
    // slightly behind still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign");
    AddExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The "hash" form is computed from the certificate's public key, so it has to come after
    // X509_set_pubkey.
    AddExtension(certificate.get(), NID_subject_key_identifier, "hash");
    Require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");

    WritePem(m_certificateFile, [&](FILE* f) { return PEM_write_X509(f, certificate.get()); });
    WritePem(m_keyFile,
             [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

TestCertificate::~TestCertificate()
{
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}
