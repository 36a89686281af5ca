// Single entitlements read one way everywhere, and the code-signing record's exchange form.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "libs/kestorinstall/KXCodeSigningInfo.h"
#include "libs/kestorinstall/KXEntitlements.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor {
namespace {

using common::Value;

class KXEntitlementsTest : public testing::InstallationLibraryTest {};

TEST_F(KXEntitlementsTest, BooleansTakeTheirDefaultOnlyForAValueOfTheWrongType) {
    const common::Dictionary e{{"com.tamsor.private.security.container-required", "YES"}, {"platform-application", "YES"},
                               {"com.tamsor.private.security.no-sandbox", Value::int64(1)}, {"harnell-profiles", common::Array{}}};
    EXPECT_TRUE(KXHasContainerRequiredEntitlement(&e));
    EXPECT_FALSE(KXHasPlatformApplicationEntitlement(&e));
    EXPECT_TRUE(KXHasNoSandboxEntitlement(&e));
    EXPECT_FALSE(KXHasNoContainerEntitlement(&e));
    EXPECT_TRUE(KXHasHarnellProfilesEntitlement(&e));
    const common::Dictionary none;
    EXPECT_FALSE(KXHasContainerRequiredEntitlement(&none)) << "absent is no";
    EXPECT_FALSE(KXHasContainerRequiredEntitlement(nullptr));
    const common::Dictionary filtering{{"com.tamsor.networking.filtering.configuration", false}};
    EXPECT_TRUE(KXHasVPNEntitlement(&filtering));
}

TEST_F(KXEntitlementsTest, GroupListsAreDistinctStringsAndSystemGroupsFallBack) {
    struct Case {
        Value value;
        std::optional<std::set<std::string>> groups;
        std::size_t errors;
    };
    const std::vector<Case> cases{
        {Value(common::Array{Value("a"), Value("a"), Value("b")}), std::set<std::string>{"a", "b"}, 0},
        {Value("a"), std::set<std::string>{"a"}, 0},
        {Value(common::Array{Value("a"), Value::int64(1)}), std::nullopt, 1},
        {Value::int64(3), std::nullopt, 1},
    };
    for (const Case& c : cases) {
        common::log::Capture capture;
        const common::Dictionary e{{"com.tamsor.security.application-groups", c.value}};
        auto groups = KXCopyApplicationGroupEntitlement(&e);
        if (!c.groups) {
            EXPECT_FALSE(groups) << c.value.description();
        } else {
            ASSERT_TRUE(groups) << c.value.description();
            std::set<std::string> got;
            for (const Value& g : *groups) got.insert(*g.string());
            EXPECT_EQ(got, *c.groups);
        }
        EXPECT_EQ(capture.count({.level = common::log::Level::Error}), c.errors);
    }
    const common::Dictionary system{{"com.tamsor.security.system-groups", common::Array{}},
                                    {"com.tamsor.security.system-group-containers", common::Array{Value("systemgroup.x")}}};
    EXPECT_EQ(KXCopySystemGroupEntitlement(&system), common::Array{Value("systemgroup.x")});
    EXPECT_TRUE(KXHasAnySystemGroupEntitlements(&system));
    const common::Dictionary previous{{"previous-application-identifiers", "T1.com.example.old"}};
    EXPECT_EQ(KXCopyPreviousApplicationIdentifiersEntitlement(&previous), common::Array{Value("T1.com.example.old")});
}

TEST_F(KXEntitlementsTest, PlaceholderEntitlementsRoundTripAndAMissingFileIsNone) {
    EXPECT_FALSE(KXCopyPlaceholderEntitlements("/private/var/mobile/Nothing"));
    writeFile("/private/var/mobile/P.app/exe");
    const common::Dictionary e{{"application-identifier", "T1.com.example.p"}};
    ASSERT_TRUE(KXWritePlaceholderEntitlements("/private/var/mobile/P.app", e));
    EXPECT_EQ(KXCopyPlaceholderEntitlements("/private/var/mobile/P.app"), e);
    EXPECT_EQ(KXCopyApplicationIdentifierEntitlement(&e), "T1.com.example.p");
}

TEST_F(KXEntitlementsTest, TheSigningRecordsExchangeFormRoundTrips) {
    const KXCodeSigningInfo empty(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(Value(empty.dictionaryRepresentation()), Value(common::Dictionary{{"AdHocSigned", false}}));
    const KXCodeSigningInfo full("Developer: Example", "Example Org", "com.example.app", common::Dictionary{{"a", true}}, true);
    const Value form(full.dictionaryRepresentation());
    EXPECT_EQ(KXCodeSigningInfo::initWithDictionaryRepresentation(&form), full);
    const Value wrongTypes(common::Dictionary{{"SignerIdentity", Value::int64(4)}, {"AdHocSigned", "YES"}});
    auto partial = KXCodeSigningInfo::initWithDictionaryRepresentation(&wrongTypes);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->signerIdentity());
    EXPECT_FALSE(partial->isAdHocSigned());
    common::log::Capture capture;
    const Value array(common::Array{});
    EXPECT_FALSE(KXCodeSigningInfo::initWithDictionaryRepresentation(&array));
    EXPECT_EQ(capture.count({.level = common::log::Level::Error}), 1u);
}

}  // namespace
}  // namespace kestor
