#pragma once
// A certificate authority made at test time: a self-signed root and leaf identities issued
// under it for loopback servers and clients. Tests only; throws on the failures a test cannot
// go on from.

#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/TlsStream.h"

namespace platform::testkit {

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(std::string name = "Wrist Test Root",
                                      security::KeyType keyType = security::KeyType::EcP256);
    // An authority kept from an earlier run (the fixture tools keep theirs in a folder).
    TestCertificateAuthority(security::Certificate root, security::PrivateKey rootKey)
        : rootKey_(std::move(rootKey)), root_(std::move(root)) {}

    const security::Certificate& root() const { return root_; }
    const security::PrivateKey& rootKey() const { return rootKey_; }

    // A server identity valid for an hour either side of now, for "localhost", 127.0.0.1 and ::1.
    security::TlsIdentity issueServer(std::string commonName = "localhost",
                                      security::KeyType keyType = security::KeyType::EcP256);
    // A client identity valid for an hour either side of now.
    security::TlsIdentity issueClient(std::string commonName = "Wrist Test Client",
                                      security::KeyType keyType = security::KeyType::EcP256);
    // Any leaf; the serial number is filled in.
    security::TlsIdentity issue(security::CertificateProfile profile,
                                security::KeyType keyType = security::KeyType::EcP256);

private:
    security::PrivateKey rootKey_;
    security::Certificate root_;
    std::uint64_t nextSerial_ = 2;
};

// Validity from `before` seconds ago to `after` seconds from now.
void setValidityAroundNow(security::CertificateProfile& profile, double before = 3600, double after = 3600);

}  // namespace platform::testkit
