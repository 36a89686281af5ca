// How a signer certificate is shown: the common name, else the e-mail address, else the first
// organization; and all its organizations.

#include <gtest/gtest.h>

#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace platform::security {
namespace {

TEST(CertificateSummaryTest, TheSummaryFallsBackFromTheNameToTheAddressToTheOrganization) {
    auto key = PrivateKey::generateEcP256();
    ASSERT_TRUE(key);
    struct Case {
        DistinguishedName subject;
        std::optional<std::string> summary;
        std::vector<std::string> organizations;
    };
    const std::vector<Case> cases{
        {{{"O", "First"}, {"CN", "Signer"}, {"O", "Second"}}, "Signer", {"First", "Second"}},
        {{{"O", "First"}, {"emailAddress", "signer@example.com"}}, "signer@example.com", {"First"}},
        {{{"O", "Only"}}, "Only", {"Only"}},
        {{{"C", "LL"}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        CertificateProfile profile;
        profile.subject = c.subject;
        profile.notBefore = common::Date{0};
        profile.notAfter = common::Date{1e9};
        auto certificate = Certificate::createSelfSigned(profile, *key);
        ASSERT_TRUE(certificate) << certificate.error().description();
        EXPECT_EQ(certificate->subjectSummary(), c.summary);
        EXPECT_EQ(certificate->organizations(), c.organizations);
    }
}

}  // namespace
}  // namespace platform::security
