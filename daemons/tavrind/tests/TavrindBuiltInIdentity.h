#pragma once
// The identity a device signs its profile-service enrolment with, as the host-link daemon
// provisions it, for tests that install from a profile service or read what it signs.

#include <gtest/gtest.h>

#include "libs/hostlink/BuiltInIdentity.h"
#include "platform/security/Keychain.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {

// `issuedDer`, when given, receives the identity's certificate, which signatures name.
inline void provisionBuiltInIdentity(common::Bytes* issuedDer = nullptr) {
    platform::testkit::TestCertificateAuthority authority("Wrist Device CA");
    const auto identity = authority.issueClient("Wrist Device");
    platform::security::KeychainItem item;
    item.service = std::string(hostlink::kBuiltInIdentityService);
    item.accessGroup = std::string(hostlink::kBuiltInIdentityAccessGroup);
    item.label = std::string(hostlink::kBuiltInIdentityLabel);
    item.accessibility = platform::security::Accessibility::AlwaysThisDeviceOnly;
    item.data = identity.certificate.toPem();
    const auto key = identity.key.toPem().value();
    item.data.insert(item.data.end(), key.begin(), key.end());
    const auto issuer = authority.root().toPem();
    item.data.insert(item.data.end(), issuer.begin(), issuer.end());
    ASSERT_TRUE(platform::security::Keychain::open().value()->add(item));
    if (issuedDer) *issuedDer = identity.certificate.toDer();
}

}  // namespace tavrind::testing
