// The managed/unmanaged boundary questions through the service: sharing, open-in and import
// lists (app extensions judged by their containing app), keyboards, mail accounts, managed apps
// and default apps, each against the effective restrictions a client truth sets.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/profiles/CommunicationServiceRules.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/OpenInRules.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace accounts = platform::accounts;

constexpr const char* kManaged = "com.example.managed";
constexpr const char* kUnmanaged = "com.example.unmanaged";
constexpr const char* kManagedExtension = "com.example.managed.share";
constexpr const char* kUnmanagedExtension = "com.example.unmanaged.share";
constexpr const char* kManagedKeyboard = "com.example.managed.keyboard";
constexpr const char* kUnmanagedKeyboard = "com.example.unmanaged.keyboard";

Value strings(std::initializer_list<const char*> values) {
    Array out;
    for (const char* v : values) out.emplace_back(v);
    return Value(std::move(out));
}

Value mailAccount(const char* identifier, bool managed, bool local = false, bool restricted = false) {
    accounts::Account account{std::string(accounts::kAccountTypeMail)};
    account.identifier = identifier;
    account.setEnabled(true, accounts::kDataclassMail);
    account.setAccountProperty(accounts::kMailPropertySourceIsManaged, Value(managed));
    account.setAccountProperty(accounts::kMailPropertyIsLocal, Value(local));
    account.setAccountProperty(accounts::kMailPropertyRestrictedFromSendingExternally, Value(restricted));
    return account.toValue();
}

class TavrindPolicyQueriesTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot([this] {
            writePlist(profiles::kManagedAppAttributesFilePath,
                       Value(Dictionary{{kManaged, Value(Dictionary{{std::string(profiles::kManagedAppFlagsKey), Value::int64(1)}})},
                                        {kManagedKeyboard, Value(Dictionary{{std::string(profiles::kManagedAppFlagsKey), Value::int64(2)}})}}));
            accounts::Account caller{"com.tamsor.account.Wynlink"};
            caller.identifier = "calls";
            caller.setAccountProperty(profiles::kCommunicationServiceRulesKey,
                                      Value(Dictionary{{std::string(profiles::kDefaultServiceHandlersKey), Value(Dictionary{{"AudioCall", Value(kUnmanaged)}})}}));
            writePlist(accounts::kStoreFile,
                       Value(Dictionary{{"Accounts", Value(Array{mailAccount("work", true), mailAccount("home", false),
                                                                  mailAccount("on-device", false, true), mailAccount("internal", true, false, true),
                                                                  caller.toValue()})}}));
        });
        const auto app = [](const char* id, std::vector<const char*> plugins) {
            platform::appregistry::ApplicationProxy proxy;
            proxy.bundleIdentifier = id;
            for (const char* p : plugins) proxy.fennixPlugins.push_back({p, "com.tamsor.share-services", std::nullopt, {}});
            return proxy;
        };
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install(
            {app(kManaged, {kManagedExtension, kManagedKeyboard}), app(kUnmanaged, {kUnmanagedExtension, kUnmanagedKeyboard})}));
        admin_ = probe("tavrin-policy-admin", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})},
                                               {std::string(profiles::kGetEntitlement), Value(Array{Value("ManagedApplications")})},
                                               {std::string(profiles::kSharingCheckMessagesEntitlement), Value(true)}},
                       "com.example.admin");
        startDaemon(admin_);
    }

    void writePlist(const char* devicePath, const Value& value) {
        const auto path = device_->host(devicePath);
        std::filesystem::create_directories(path.parent_path());
        auto bytes = common::plist::write(value, common::plist::Format::Binary);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
    }

    // Closes (or opens again) one direction of the boundary, or sets the managed web domains.
    void restrict(Value restrictions) { ASSERT_FALSE(errorOf(profiles::kApplyRestrictionDictionary, reply(admin_, clientTruth(std::move(restrictions), "policy")))); }
    static Value closed(std::string_view direction) { return boolRestrictions(direction, false); }

    // The first reply value of a call.
    Value first(const std::string& path, Call call) {
        const Value r = reply(path, std::move(call));
        return r.array() && !r.array()->empty() ? r.array()->front() : Value();
    }
    Value share(const char* app, bool accountIsManaged) { return first(admin_, {profiles::kMayShareToMessages, {Value(app), Value(accountIsManaged)}}); }

    std::string admin_;
};

TEST_F(TavrindPolicyQueriesTest, WithBothDirectionsOpenEverythingIsAllowed) {
    EXPECT_EQ(share(kManaged, true), Value(true));
    EXPECT_EQ(first(admin_, {profiles::kAllowedOpenInAppBundleIDs, {strings({kUnmanaged, kUnmanagedExtension}), Value(kManaged), Value(false)}}),
              strings({kUnmanaged, kUnmanagedExtension}));
    // Only the local account and the one that may not send outside are left out.
    const std::string mailer = probe("tavrin-mailer", {}, kManaged);
    EXPECT_EQ(first(mailer, {profiles::kLoadMailAccounts, {Value(true), Value::int64(2)}}), strings({"work", "home"}));
}

TEST_F(TavrindPolicyQueriesTest, AManagedSourceMayNotShareOutwardWhileManagedToUnmanagedIsClosed) {
    restrict(closed(profiles::kFeatureOpenFromManagedToUnmanagedAllowed));
    struct Case {
        const char* app;
        bool accountIsManaged;
        bool allowed;
    } const cases[] = {
        {kUnmanaged, true, true},
        {kManaged, false, false},
        {profiles::kSettingsAppBundleID.data(), false, true},  // exempt
        {profiles::kMailAppBundleID.data(), false, true},      // account-based: the caller's word
        {profiles::kMailAppBundleID.data(), true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(share(c.app, c.accountIsManaged), Value(c.allowed)) << c.app << " " << c.accountIsManaged;
}

TEST_F(TavrindPolicyQueriesTest, ExtensionsStandOrFallWithTheirContainingAppInTheCandidatesOrder) {
    restrict(closed(profiles::kFeatureOpenFromManagedToUnmanagedAllowed));
    const Value candidates = strings({kUnmanagedExtension, kManagedExtension, kUnmanaged, kManaged});
    EXPECT_EQ(first(admin_, {profiles::kAllowedOpenInAppBundleIDs, {candidates, Value(kManagedExtension), Value(false)}}),
              strings({kManagedExtension, kManaged}))
        << "the originating extension counts as its managed app";
    EXPECT_EQ(first(admin_, {profiles::kAllowedOpenInAppBundleIDs, {candidates, Value(kUnmanaged), Value(false)}}), candidates)
        << "an unmanaged app may open in anything while unmanaged-to-managed is open";
    // Importing into an unmanaged app from a managed one moves managed data out.
    EXPECT_EQ(first(admin_, {profiles::kAllowedImportFromAppBundleIDs, {candidates, Value(kUnmanaged), Value(false)}}),
              strings({kUnmanagedExtension, kUnmanaged}));
    EXPECT_EQ(first(admin_, {profiles::kAllowedImportFromAppBundleIDs, {candidates, Value(kManaged), Value(false)}}), candidates);
}

TEST_F(TavrindPolicyQueriesTest, TheBrowserAsKeyboardHostIsManagedOnlyWhileManagedWebDomainsAreSet) {
    const std::string browser = probe("tavrin-browser", {}, profiles::kCorsalAppBundleID.data());
    const Value keyboards = strings({kUnmanagedKeyboard, kManagedKeyboard});
    const Call ask{profiles::kAllowedKeyboardBundleIDs, {keyboards, Value(profiles::kCorsalAppBundleID.data()), Value(false)}};
    restrict(closed(profiles::kFeatureOpenFromManagedToUnmanagedAllowed));
    EXPECT_EQ(first(browser, ask), keyboards) << "an unmanaged host may use both while unmanaged-to-managed is open";

    Value withDomains = closed(profiles::kFeatureOpenFromManagedToUnmanagedAllowed);
    (*withDomains.dictionary())["union"] = Value(Dictionary{{std::string(profiles::kFeatureManagedWebDomains), Value(Dictionary{{"values", strings({"example.com"})}})}});
    restrict(withDomains);
    EXPECT_EQ(first(browser, ask), strings({kManagedKeyboard}));

    // A host that shows account data is as managed as its accounts: a managed mail account
    // exists, no calendar account does.
    const Call inMail{profiles::kAllowedKeyboardBundleIDs, {keyboards, Value(profiles::kMailAppBundleID.data()), Value(false)}};
    EXPECT_EQ(first(browser, inMail), strings({kManagedKeyboard}));
    const Call inCalendar{profiles::kAllowedKeyboardBundleIDs, {keyboards, Value("com.tamsor.TikloCalendar"), Value(true)}};
    EXPECT_EQ(first(browser, inCalendar), keyboards);

    // A caller without a bundle identifier gets no keyboard.
    const std::string anonymous = probe("tavrin-anonymous");
    EXPECT_EQ(first(anonymous, ask), Value(Array{}));
}

TEST_F(TavrindPolicyQueriesTest, MailAccountsAreFilteredByTheCallersSideOfTheBoundary) {
    restrict(closed(profiles::kFeatureOpenFromUnmanagedToManagedAllowed));
    const std::string unmanaged = probe("tavrin-unmanaged-mailer", {}, kUnmanaged);
    const std::string mail = probe("tavrin-mail", {}, profiles::kMailAppBundleID.data());
    struct Case {
        std::string path;
        bool filtering;
        std::int64_t management;
        Value accounts;
    } const cases[] = {
        {unmanaged, true, 0, strings({"home"})},  // an app's own state decides: unmanaged
        {unmanaged, false, 0, strings({"work", "home"})},
        {mail, true, 1, strings({"home"})},
        {mail, true, 2, strings({"work", "home"})},
        {mail, true, 0, strings({"work", "home"})},  // no management stated: no filter
    };
    for (const Case& c : cases)
        EXPECT_EQ(first(c.path, {profiles::kLoadMailAccounts, {Value(c.filtering), Value::int64(c.management)}}), c.accounts)
            << c.path << " " << c.filtering << " " << c.management;

    const std::string anonymous = probe("tavrin-anonymous-mailer");
    const Value refused = reply(anonymous, {profiles::kLoadMailAccounts, {Value(true), Value::int64(1)}});
    ASSERT_TRUE(errorOf(profiles::kLoadMailAccounts, refused));
    EXPECT_EQ(errorOf(profiles::kLoadMailAccounts, refused)->code(), profiles::kXPCErrorNoBundleIdentifier);
    EXPECT_EQ(refused.array()->front(), Value());
}

TEST_F(TavrindPolicyQueriesTest, ManagedAppsByFlagsAndDefaultAppsByAccount) {
    EXPECT_EQ(first(admin_, {profiles::kManagedAppIDs, {Value::int64(0)}}), strings({kManaged, kManagedKeyboard}));
    EXPECT_EQ(first(admin_, {profiles::kManagedAppIDs, {Value::int64(2)}}), strings({kManagedKeyboard}));
    const std::string reader = probe("tavrin-no-apps");
    EXPECT_EQ(errorOf(profiles::kManagedAppIDs, reply(reader, {profiles::kManagedAppIDs, {Value::int64(0)}}))->code(),
              profiles::kXPCErrorLacksEntitlement);

    EXPECT_EQ(first(reader, {profiles::kDefaultAppBundleID, {Value("AudioCall"), Value("calls")}}), Value(kUnmanaged));
    EXPECT_EQ(first(reader, {profiles::kDefaultAppBundleID, {Value("VideoCall"), Value("calls")}}), Value());
    EXPECT_EQ(first(reader, {profiles::kDefaultAppBundleID, {Value("AudioCall"), Value("nobody")}}), Value());
}

TEST_F(TavrindPolicyQueriesTest, SharingOnBehalfOfAnotherAppNeedsItsCheckEntitlement) {
    const std::string other = probe("tavrin-sharer", {}, kUnmanaged);
    EXPECT_EQ(errorOf(profiles::kMayShareToMessages, reply(other, {profiles::kMayShareToMessages, {Value(kManaged), Value(false)}}))->code(),
              profiles::kXPCErrorLacksEntitlement);
    EXPECT_EQ(first(other, {profiles::kMayShareToFlinga, {Value(kUnmanaged), Value(false)}}), Value(true)) << "its own identifier needs none";
    EXPECT_EQ(first(other, {profiles::kMayShareToFlinga, {Value(), Value(false)}}), Value(true)) << "none named: the caller's";
}

}  // namespace
}  // namespace tavrind::testing
