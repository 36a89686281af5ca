// A payload that names a sibling certificate payload by its UUID gets that payload's identity as a
// keychain item of its own, recorded only as an orphan until it is retained; payloads that supply
// no identity give none, without error, and an archive that does not open gives its error.

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/security/Pkcs12.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
using common::Array;
using common::Dictionary;
using common::Value;

// A payload that borrows a sibling's identity, as account payloads do.
class IdentityBorrower : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
    using TGNewPayloadHandler::temporaryPersistentIDForIdentityUUID;
};

TEST(TGCertificatePayloadHandlerTest, ASiblingsIdentityBecomesAnOrphanedItemOfTheBorrowersOwn) {
    common::testing::TempDeviceRoot root;
    platform::testkit::TestCertificateAuthority authority;
    const security::TlsIdentity identity = authority.issueClient("Shared Identity");
    auto archivePayload = [&](const char* uuid, const char* password) {
        return Value(Dictionary{{"PayloadType", std::string(profiles::kPkcs12CertificatePayloadType)}, {"PayloadIdentifier", std::string("com.example.") + uuid},
                                {"PayloadUUID", uuid}, {"PayloadContent", Value(security::exportPkcs12(identity, "right").value())}, {"Password", password}});
    };
    const Dictionary top{{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.borrowing"}, {"PayloadUUID", "BORROWING"},
                         {"PayloadContent", Value(Array{archivePayload("GOOD-P12", "right"), archivePayload("BAD-P12", "wrong"),
                                                        Value(Dictionary{{"PayloadType", "com.example.account"}, {"PayloadIdentifier", "com.example.account"},
                                                                         {"PayloadUUID", "ACCOUNT"}})})}};
    auto bytes = common::plist::write(Value(top), common::plist::Format::Binary).value();
    auto profile = profiles::Profile::profileWithData(bytes).value();
    auto handler = TGProfileHandler::createHandler(profile);
    ASSERT_TRUE(handler);
    IdentityBorrower borrower(profile.payloads().back(), handler);

    struct Case {
        const char* name;
        std::optional<std::string> uuid;
        std::optional<std::int64_t> error;
    };
    const std::vector<Case> none{{"no reference", std::nullopt, std::nullopt},
                                 {"a UUID of no payload", std::string("MISSING"), std::nullopt},
                                 {"a payload without an identity", std::string("ACCOUNT"), std::nullopt},
                                 {"an archive that does not open", std::string("BAD-P12"), 9000}};
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        auto got = borrower.temporaryPersistentIDForIdentityUUID(c.uuid);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code(), *c.error);
        } else {
            ASSERT_TRUE(got);
            EXPECT_FALSE(*got);
        }
    }

    auto persistentID = borrower.temporaryPersistentIDForIdentityUUID(std::string("GOOD-P12"));
    ASSERT_TRUE(persistentID);
    ASSERT_TRUE(*persistentID);
    security::KeychainOptions options;
    options.storePath = std::string(security::kSystemKeychainDevicePath);
    auto keychain = security::Keychain::open(std::move(options)).value();
    security::KeychainQuery query;
    query.itemClass = security::ItemClass::Identity;
    query.persistentID = **persistentID;
    auto item = keychain->copyFirst(query);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "ACCOUNT");
    EXPECT_EQ(item->accessGroup, profiles::kTamsorIdentitiesKeychainGroup);
    EXPECT_TRUE(security::identityOfItem(*item).value().certificate == identity.certificate);
    auto& dependencies = TGDependencyManager::sharedManager();
    const auto orphans = dependencies.orphanedParentsForSystemDomain(profiles::kDMCertificateToPayloadUUIDDependencyKey);
    ASSERT_TRUE(orphans);
    EXPECT_TRUE(orphans->count(profiles::hexString(**persistentID)));
    dependencies.commitChanges();
}

}  // namespace
}  // namespace tavrind::testing
