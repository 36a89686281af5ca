// CMS signed data: the content and signers of a verified message; a changed byte fails it.
// Enveloped data: only its recipients' keys open it.

#include <gtest/gtest.h>

#include "platform/security/Cms.h"
#include "platform/security/SecurityStatus.h"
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

TEST(CmsTest, EnvelopedDataOpensOnlyForItsRecipients) {
    testkit::TestCertificateAuthority authority;
    const auto first = authority.issueClient("First Recipient");
    const auto second = authority.issueClient("Second Recipient");
    const auto stranger = authority.issueClient("Stranger");
    const common::Bytes content{'<', 'a', 'r', 'r', 'a', 'y', '/', '>'};
    auto sealed = encryptData(content, {first.certificate, second.certificate});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), content.begin(), content.end()), sealed->end()) << "the content is not in the clear";
    for (const auto* recipient : {&first, &second}) {
        auto opened = decryptEnvelopedData(*sealed, recipient->certificate, recipient->key);
        ASSERT_TRUE(opened) << opened.error().description();
        EXPECT_EQ(*opened, content);
    }
    auto refused = decryptEnvelopedData(*sealed, stranger.certificate, stranger.key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(securityStatusOf(refused.error()), SecurityStatus::AuthFailed);
    // Another recipient's certificate with a key that is not its own opens nothing either.
    EXPECT_FALSE(decryptEnvelopedData(*sealed, first.certificate, stranger.key));

    auto signedData = signData(content, first.certificate, first.key);
    ASSERT_TRUE(signedData);
    for (const common::Bytes& other : {*signedData, content, common::Bytes{}}) {
        auto notEnveloped = decryptEnvelopedData(other, first.certificate, first.key);
        ASSERT_FALSE(notEnveloped);
        EXPECT_EQ(securityStatusOf(notEnveloped.error()), SecurityStatus::Decode);
    }
    EXPECT_FALSE(encryptData(content, {}));
}

}  // namespace
}  // namespace platform::security
