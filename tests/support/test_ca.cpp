#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mirvan::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr makeCert(EVP_PKEY* key, const QString& cn, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                 const QStringList& dns, const QStringList& ips) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const QByteArray cnUtf8 = cn.toUtf8();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cnUtf8.constData()), -1, -1, 0);
  X509* issuerCert = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
  if (isCa) {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    QStringList sans;
    for (const QString& d : dns) sans << QStringLiteral("DNS:") + d;
    for (const QString& ip : ips) sans << QStringLiteral("IP:") + ip;
    if (!sans.isEmpty()) {
      addExtension(cert.get(), issuerCert, NID_subject_alt_name, sans.join(',').toStdString());
    }
  }
  addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

QByteArray readBio(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  QByteArray out(data, static_cast<qsizetype>(len));
  BIO_free(bio);
  return out;
}

TestCertificate exportCert(X509* cert, EVP_PKEY* key) {
  TestCertificate out;
  BIO* pem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(pem, cert);
  out.certPem = readBio(pem);
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  check(len > 0, "DER encoding");
  out.certDer = QByteArray(reinterpret_cast<const char*>(der), len);
  OPENSSL_free(der);
  BIO* keyPem = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyPem, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = readBio(keyPem);
  return out;
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa(const QString& commonName) : impl_(std::make_unique<Impl>()) {
  impl_->key = newKey();
  impl_->cert = makeCert(impl_->key.get(), commonName, nullptr, nullptr, true, {}, {});
  root_ = exportCert(impl_->cert.get(), impl_->key.get());
}

TestCa::~TestCa() = default;

TestCertificate TestCa::issueServer(const QStringList& dnsNames, const QStringList& ipAddresses) {
  KeyPtr key = newKey();
  CertPtr cert = makeCert(key.get(), QStringLiteral("Mirvan test server"), impl_->cert.get(),
                          impl_->key.get(), false, dnsNames, ipAddresses);
  return exportCert(cert.get(), key.get());
}

TestCertificate TestCa::selfSignedServer(const QStringList& dnsNames,
                                         const QStringList& ipAddresses) {
  KeyPtr key = newKey();
  CertPtr cert = makeCert(key.get(), QStringLiteral("Mirvan pinned server"), nullptr, nullptr,
                          false, dnsNames, ipAddresses);
  return exportCert(cert.get(), key.get());
}

}  // namespace mirvan::testing
