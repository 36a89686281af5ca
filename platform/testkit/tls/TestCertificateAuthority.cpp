#include "platform/testkit/tls/TestCertificateAuthority.h"

#include <stdexcept>

#include "common/core/Time.h"

namespace platform::testkit {

namespace {

template <class T>
T orThrow(common::Result<T> result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().description());
    return std::move(*result);
}

security::Certificate makeRoot(const std::string& name, const security::PrivateKey& key) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", name}, {"O", "Wrist Tests"}};
    profile.serialNumber = 1;
    setValidityAroundNow(profile, 86400, 86400 * 30);
    profile.isCertificateAuthority = true;
    profile.keyUsage = security::kKeyUsageKeyCertSign | security::kKeyUsageCrlSign | security::kKeyUsageDigitalSignature;
    return orThrow(security::Certificate::createSelfSigned(profile, key), "test root");
}

}  // namespace

void setValidityAroundNow(security::CertificateProfile& profile, double before, double after) {
    common::Date now = common::now();
    profile.notBefore = common::Date{now.seconds - before};
    profile.notAfter = common::Date{now.seconds + after};
}

TestCertificateAuthority::TestCertificateAuthority(std::string name, security::KeyType keyType)
    : rootKey_(orThrow(security::PrivateKey::generate(keyType), "test root key")), root_(makeRoot(name, rootKey_)) {}

security::TlsIdentity TestCertificateAuthority::issue(security::CertificateProfile profile, security::KeyType keyType) {
    security::PrivateKey key = orThrow(security::PrivateKey::generate(keyType), "test leaf key");
    profile.serialNumber = nextSerial_++;
    security::Certificate cert =
        orThrow(security::Certificate::issue(profile, key.publicKey(), root_, rootKey_), "test leaf");
    return security::TlsIdentity{cert, key, {}};
}

security::TlsIdentity TestCertificateAuthority::issueServer(std::string commonName, security::KeyType keyType) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", std::move(commonName)}};
    setValidityAroundNow(profile);
    profile.keyUsage = security::kKeyUsageDigitalSignature | security::kKeyUsageKeyEncipherment;
    profile.extendedKeyUsage = {security::ExtendedKeyUsage::ServerAuth};
    profile.subjectAltNames = {"localhost", "127.0.0.1", "::1"};
    return issue(std::move(profile), keyType);
}

security::TlsIdentity TestCertificateAuthority::issueClient(std::string commonName, security::KeyType keyType) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", std::move(commonName)}};
    setValidityAroundNow(profile);
    profile.keyUsage = security::kKeyUsageDigitalSignature;
    profile.extendedKeyUsage = {security::ExtendedKeyUsage::ClientAuth};
    return issue(std::move(profile), keyType);
}

}  // namespace platform::testkit
