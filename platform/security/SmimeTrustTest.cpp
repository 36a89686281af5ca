// A certificate's e-mail addresses, and trust in it for mail to one of them: chained to the store's
// anchors and naming the address, accepted by the user's exceptions, or denied by the store.

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/security/SecurityStatus.h"
#include "platform/security/SmimeTrust.h"
#include "platform/security/TrustStore.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::security {
namespace {

using testkit::TestCertificateAuthority;

// Issues a leaf from `authority` whose addresses can sit in two places: the alternative names and
// the subject's emailAddress. An empty `subjectAddress` leaves the latter out, so a test can try
// either source alone.
Certificate mailCertificate(TestCertificateAuthority& authority, std::vector<std::string> alternativeNames, std::string subjectAddress = {}) {
    CertificateProfile profile;
    profile.subject = {{"CN", "Mail User"}};
    if (!subjectAddress.empty()) profile.subject.push_back({"emailAddress", subjectAddress});
    profile.subjectAltNames = std::move(alternativeNames);
    profile.keyUsage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment;
    testkit::setValidityAroundNow(profile);
    return authority.issue(profile).certificate;
}

TEST(SmimeTrustTest, ACertificateNamesItsAlternativeAddressesThenItsSubjectsEachOnce) {
    TestCertificateAuthority authority;
    EXPECT_EQ(mailCertificate(authority, {"ann@example.com", "host.example.com", "ann@work.example"}, "ann@example.com").emailAddresses(),
              (std::vector<std::string>{"ann@example.com", "ann@work.example"}));
    EXPECT_EQ(mailCertificate(authority, {}, "bob@example.com").emailAddresses(), std::vector<std::string>{"bob@example.com"});
    EXPECT_TRUE(authority.root().emailAddresses().empty());
}

TEST(SmimeTrustTest, TrustForAnAddressNeedsItNamedAndAnchoredUnlessAcceptedAndNeverWhenDenied) {
    // Declared before the store, so it is destroyed after it.
    common::testing::TempDeviceRoot root;
    auto store = TrustStore::forDomain(TrustStoreDomain::User);
    ASSERT_TRUE(store);
    TestCertificateAuthority anchored("Anchored Root"), stranger("Stranger Root");
    // Settings of nullopt make this root an anchor; the stranger's root gets none, so its
    // certificates have no anchor to chain to.
    ASSERT_TRUE((*store)->setTrustSettings(anchored.root(), std::nullopt));
    const Certificate good = mailCertificate(anchored, {"ann@example.com"});
    const Certificate unanchored = mailCertificate(stranger, {"ann@example.com"});
    // Names the same address under the same root as `good`, so the two cases differ by the denial
    // alone. It also shows that a denial hits one certificate and not its look-alikes.
    const Certificate denied = mailCertificate(anchored, {"ann@example.com"});
    // No policy in the setting means that it applies to every use, which is the kind of denial
    // evaluate looks for.
    ASSERT_TRUE((*store)->setTrustSettings(denied, std::vector<TrustSetting>{{std::nullopt, TrustSettingsResult::Deny}}));
    struct Case {
        const char* what;
        const Certificate& certificate;
        const char* address;
        bool accepted;  // the exceptions name the certificate
        TrustResult result;
    };
    // The failures come in pairs, without and with acceptance, to show that the exceptions alone
    // change the result. The last row shows that acceptance does not lift a denial.
    const Case cases[] = {
        {"anchored and named (any case)", good, "Ann@Example.com", false, TrustResult::Valid},
        {"another address", good, "bob@example.com", false, TrustResult::RecoverableFailure},
        {"another address, accepted", good, "bob@example.com", true, TrustResult::UserTrusted},
        {"not anchored", unanchored, "ann@example.com", false, TrustResult::FatalFailure},
        {"not anchored, accepted", unanchored, "ann@example.com", true, TrustResult::UserTrusted},
        {"denied, accepted", denied, "ann@example.com", true, TrustResult::UserDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmimeTrust trust(c.certificate, SmimePolicy{c.address});
        // Without acceptance an empty list is still written and read back, so that form has to
        // parse too.
        const common::Bytes exceptions = smimeTrustExceptions(c.accepted ? std::vector<Certificate>{c.certificate} : std::vector<Certificate>{});
        ASSERT_TRUE(trust.setExceptions(exceptions));
        EXPECT_EQ(trust.evaluate(**store).result, c.result);
    }
    // A single byte that is no property list must be refused with Decode.
    SmimeTrust trust(good, SmimePolicy{"ann@example.com"});
    const common::Bytes garbage{'x'};
    auto refused = trust.setExceptions(garbage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), static_cast<std::int64_t>(SecurityStatus::Decode));
}

}  // namespace
}  // namespace platform::security
