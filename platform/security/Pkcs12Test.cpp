// PKCS #12 archives: an identity goes in and comes out again with its chain; a wrong password and
// bytes that are no archive each fail their own way.

#include <gtest/gtest.h>

#include "platform/security/Pkcs12.h"
#include "platform/security/SecurityStatus.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

TEST(Pkcs12Test, AnArchiveGivesBackItsIdentityOnlyWithItsPassword) {
    testkit::TestCertificateAuthority authority;
    TlsIdentity identity = authority.issueClient("Archived Identity");
    identity.intermediates = {authority.root()};
    for (const char* password : {"secret", ""}) {
        SCOPED_TRACE(password);
        auto archive = exportPkcs12(identity, password);
        ASSERT_TRUE(archive);
        auto opened = importPkcs12(*archive, password);
        ASSERT_TRUE(opened) << opened.error().description();
        ASSERT_EQ(opened->size(), 1u);
        EXPECT_EQ((*opened)[0].certificate.toDer(), identity.certificate.toDer());
        EXPECT_EQ((*opened)[0].key.toDer(), identity.key.toDer());
        ASSERT_EQ((*opened)[0].intermediates.size(), 1u);
        EXPECT_EQ((*opened)[0].intermediates[0].toDer(), authority.root().toDer());
        auto wrong = importPkcs12(*archive, "wrong");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(securityStatusOf(wrong.error()), SecurityStatus::AuthFailed);
    }
    auto garbage = importPkcs12(common::Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, "secret");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(securityStatusOf(garbage.error()), SecurityStatus::Decode);
}

}  // namespace
}  // namespace platform::security
