// CMS signed data: the content and signers of a verified message; a changed byte fails it.

#include <gtest/gtest.h>

#include "platform/security/Cms.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

TEST(CmsTest, SignedContentVerifiesWithItsSignerAndAnyChangedByteFails) {
    testkit::TestCertificateAuthority authority;
    const auto identity = authority.issueClient("Profile Signer");
    const common::Bytes content{'<', 'p', 'l', 'i', 's', 't', '>'};
    auto signedData = signData(content, identity.certificate, identity.key);
    ASSERT_TRUE(signedData);
    auto verified = verifySignedData(*signedData);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->content, content);
    ASSERT_EQ(verified->signers.size(), 1u);
    EXPECT_EQ(verified->signers.front().toDer(), identity.certificate.toDer());

    // The content's bytes sit inside the message: changing one breaks the signature.
    common::Bytes tampered = *signedData;
    const auto at = std::search(tampered.begin(), tampered.end(), content.begin(), content.end());
    ASSERT_NE(at, tampered.end());
    *(at + 1) = 'q';
    EXPECT_FALSE(verifySignedData(tampered));
    EXPECT_FALSE(verifySignedData(content));
    EXPECT_FALSE(verifySignedData(common::Bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
}

}  // namespace
}  // namespace platform::security
