// The executable bundle's signature evaluation against the real container manager: a booted
// device with holletd, bundles signed by per-run authorities.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/Signatures.h"
#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXEntitlements.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHolletTestSupport.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/CodeSigningStatus.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace kestor {
namespace {

namespace cm = platform::containermanager;
namespace cs = platform::codesigning;
using platform::testkit::SigningAuthority;

class KXCodeSigningEvaluationTest : public testing::HolletDeviceTest {
public:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        authorities_.installAnchors();
        KXGlobalConfiguration::sharedInstance().reScanSystemApps();
    }

    // The bundle "<parent>/<name>" for `identifier`, signed as `signedAs` (none: left unsigned).
    std::shared_ptr<KXExecutableBundle> bundle(const std::string& parent, const std::string& name, const std::string& identifier,
                                               std::optional<SigningAuthority> authority, std::optional<std::string> signedAs = {},
                                               common::Dictionary entitlements = {}, bool sign = true) {
        std::filesystem::remove_all(host(parent + "/" + name));
        auto made = codefixtures::makeAppBundle(host(parent).string(), {{"Name", name}, {"Identifier", identifier}});
        EXPECT_TRUE(made) << made.error().description();
        if (sign) {
            cs::SigningRequest r{signedAs.value_or(identifier), std::move(entitlements), std::nullopt, std::nullopt};
            if (authority) r.identity = authorities_.signer(*authority);
            auto signedOK = cs::signBundle(*made, r);
            EXPECT_TRUE(signedOK) << signedOK.error().description();
        }
        auto opened = KXBundle::initWithBundleURL<KXExecutableBundle>(parent + "/" + name);
        EXPECT_TRUE(opened) << opened.error().description();
        return opened ? *opened : nullptr;
    }
    static std::optional<std::int64_t> ttrNumber(const common::Error& e) {
        const auto it = e.details().find(kKXLibTTRErrorNumberKey);
        return it == e.details().end() ? std::nullopt : it->second.asInt64();
    }
    void makeDataContainer(cm::ContainerClass containerClass, const std::string& identifier) {
        auto made = cm::HLTContainerManager::defaultManager().containerWithIdentifier(cm::classNumber(containerClass), identifier, true);
        ASSERT_TRUE(made) << made.error().description();
    }

    platform::testkit::CodeSigningAuthorities authorities_;
};

constexpr const char* kStaging = "/private/var/mobile/Staging";

TEST_F(KXCodeSigningEvaluationTest, AVerifiedRecordIsKeptAndAFailureIsFinal) {
    auto app = bundle(kStaging, "App.app", "com.example.app", SigningAuthority::Developer);
    auto first = app->codeSigningInfoByValidatingResources(true, true, true);
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(app->codeSignatureVerificationState(), KXSignatureVerificationStateVerified);
    EXPECT_EQ(first->signerIdentity(), "Wrist Test Signer");

    // The verifier does not run again unless asked: a changed executable goes unnoticed...
    ASSERT_TRUE(codefixtures::tamper(host(app->bundleURL()).string(), codefixtures::Tamper::Code));
    auto cached = app->codeSigningInfoByValidatingResources(true, false, true);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *first);
    // ...until it is; then the failure stays, whatever is asked.
    auto again = app->codeSigningInfoByValidatingResources(true, true, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), 13);
    EXPECT_EQ(ttrNumber(again.error()), static_cast<std::int32_t>(cs::kTTRErrorCodeModified));
    EXPECT_EQ(app->codeSignatureVerificationState(), KXSignatureVerificationStateFailed);
    EXPECT_EQ(app->codeSigningInfoByValidatingResources(false, false, false).error(), again.error());
    // Nothing is pushed for a failed bundle.
    EXPECT_TRUE(app->updateHLTWithCodeSigningInfoWithError());
}

TEST_F(KXCodeSigningEvaluationTest, ASigningIdentifierOtherThanTheBundlesIsRefusedAndTheExecutableStopped) {
    auto app = bundle(kStaging, "App.app", "com.example.app", SigningAuthority::Developer, "com.example.other");
    auto refused = app->codeSigningInfoByValidatingResources(false, true, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 77);
    EXPECT_EQ(*refused.error().details().find(kKXLegacyErrorStringKey)->second.string(), "MismatchedBundleIDSigningIdentifier");
    EXPECT_EQ(refused.error().localizedDescription(), "Code signing identifier (com.example.other) does not match bundle identifier "
                                                      "(com.example.app) for " + app->bundleURL());
    EXPECT_EQ(app->codeSignatureVerificationState(), KXSignatureVerificationStateIdentifierMismatch);
    struct stat st {};
    ASSERT_EQ(::stat(host(app->executableURL()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(KXCodeSigningEvaluationTest, PlaceholdersAreNeverVerified) {
    auto app = bundle(kStaging, "App.app", "com.example.app", std::nullopt, {}, {}, /*sign=*/false);
    ASSERT_TRUE(KXFileManager::defaultManager().markBundleAsPlaceholder(app->bundleURL()));
    const common::Dictionary entitlements{{"application-identifier", "T.com.example.app"}};
    ASSERT_TRUE(KXWritePlaceholderEntitlements(app->bundleURL(), entitlements));
    auto info = app->codeSigningInfoByValidatingResources(true, true, true);
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ(app->codeSignatureVerificationState(), KXSignatureVerificationStatePlaceholder);
    EXPECT_EQ(info->signerIdentity(), "Unsigned Placeholder");
    EXPECT_EQ(info->signerOrganization(), "Unsigned Placeholder");
    EXPECT_EQ(info->codeInfoIdentifier(), "com.example.app");
    EXPECT_EQ(info->entitlements(), entitlements);
    EXPECT_FALSE(info->isAdHocSigned());
}

TEST_F(KXCodeSigningEvaluationTest, WhereABundleLivesDecidesItsChecks) {
    struct Case {
        const char* name;
        std::string parent, bundleName;
        std::optional<SigningAuthority> authority;
        bool inTrustCache, checkTrustCache;
        std::optional<std::uint32_t> status;  // none: accepted
    };
    const Case cases[] = {
        {"built-in app in the trust cache", "/Applications", "Builtin.app", std::nullopt, true, true, std::nullopt},
        {"built-in app not in it", "/Applications", "Builtin.app", std::nullopt, false, true, cs::kTTRErrorNotInTrustCache},
        {"built-in app, trust cache not checked", "/Applications", "Builtin.app", std::nullopt, false, false, std::nullopt},
        {"user app, ad hoc", kStaging, "User.app", std::nullopt, true, true, cs::kTTRErrorAdHocNotAllowed},
        {"user app, developer-signed", kStaging, "User.app", SigningAuthority::Developer, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(host(std::string(cs::kStaticTrustCachePath)));
        auto app = bundle(c.parent, c.bundleName, "com.example.app", c.authority);
        if (c.inTrustCache) {
            auto cdhash = codefixtures::cdhashOf(host(app->bundleURL()).string());
            ASSERT_TRUE(cdhash);
            ASSERT_TRUE(codefixtures::addToTrustCache(host(std::string(cs::kStaticTrustCachePath)).string(), {*cdhash}));
        }
        auto info = app->codeSigningInfoByValidatingResources(true, true, c.checkTrustCache);
        if (c.status) {
            ASSERT_FALSE(info);
            EXPECT_EQ(ttrNumber(info.error()), static_cast<std::int32_t>(*c.status));
        } else {
            EXPECT_TRUE(info) << info.error().description();
        }
    }
}

// A built-in app the test kit installs as a component is the build's own code, signed ad hoc
// under its bundle's identifier into the root's trust cache: accepted as built-in, and refused
// once its cdhash is gone from the trust cache.
TEST_F(KXCodeSigningEvaluationTest, AComponentInstalledAppIsTrustedThroughTheRootsTrustCache) {
    ASSERT_THAT(device_->install("UISample"), platform::testkit::Succeeded());
    KXGlobalConfiguration::sharedInstance().reScanSystemApps();
    const std::string url = "/Applications/UISample.app";
    const auto evaluate = [&] {
        auto opened = KXBundle::initWithBundleURL<KXExecutableBundle>(url);
        EXPECT_TRUE(opened) << opened.error().description();
        return (*opened)->codeSigningInfoByValidatingResources(true, true, true);
    };
    auto accepted = evaluate();
    ASSERT_TRUE(accepted) << accepted.error().description();
    EXPECT_EQ(accepted->codeInfoIdentifier(), "com.tamsor.platform.uisample");
    EXPECT_TRUE(accepted->isAdHocSigned());

    const std::string trustCachePath = host(std::string(cs::kStaticTrustCachePath)).string();
    auto bytes = common::fs::readFile(trustCachePath);
    ASSERT_TRUE(bytes);
    auto cache = cs::decodeTrustCache(*bytes);
    ASSERT_TRUE(cache);
    auto cdhash = codefixtures::cdhashOf(host(url).string());
    ASSERT_TRUE(cdhash);
    ASSERT_EQ(cache->erase(*cdhash), 1u) << "the install put the app's cdhash in the root's trust cache";
    ASSERT_TRUE(common::fs::writeFileAtomically(trustCachePath, cs::encodeTrustCache(*cache), 0644));
    auto refused = evaluate();
    ASSERT_FALSE(refused);
    EXPECT_EQ(ttrNumber(refused.error()), static_cast<std::int32_t>(cs::kTTRErrorNotInTrustCache));
}

// Ad hoc code gets in only by the device's profile: accepted and said so once the profile's
// switch is set, refused before (enforcement is read once per process, so that switch is set
// before anything asks and each switch has a test of its own).
void expectAdHocLetInBy(KXCodeSigningEvaluationTest& t, const common::Dictionary& properties, const std::string& notice, bool refusedBefore) {
    if (refusedBefore) {
        auto refused = t.bundle(kStaging, "User.app", "com.example.app", std::nullopt)->codeSigningInfoByValidatingResources(true, true, true);
        ASSERT_FALSE(refused) << "secure by default";
        EXPECT_EQ(KXCodeSigningEvaluationTest::ttrNumber(refused.error()), static_cast<std::int32_t>(cs::kTTRErrorAdHocNotAllowed));
    }

    ASSERT_TRUE(platform::device::Device::shared().setProperties(properties));
    common::log::Capture capture;
    auto accepted = t.bundle(kStaging, "User.app", "com.example.app", std::nullopt)->codeSigningInfoByValidatingResources(true, true, true);
    ASSERT_TRUE(accepted) << accepted.error().description();
    EXPECT_TRUE(accepted->isAdHocSigned());
    EXPECT_TRUE(capture.contains(notice)) << capture.dump();
}

TEST_F(KXCodeSigningEvaluationTest, TheDeviceMayAllowPossiblyAdHocSignedCode) {
    expectAdHocLetInBy(*this, {{std::string(platform::device::kAllowsPossiblyAdHocSignedCodeProperty), true}},
                       "Allowing possibly ad-hoc signed binary at path", true);
}

TEST_F(KXCodeSigningEvaluationTest, CodeSigningEnforcementOffLetsAdHocCodeInAndSaysSo) {
    expectAdHocLetInBy(*this, {{std::string(platform::device::kCodeSigningStatusProperty), common::Value::uint64(0)}},
                       "INTERNAL-ONLY BEHAVIOR: allowing bundle at", false);
}

TEST_F(KXCodeSigningEvaluationTest, FrameworksWithoutTheirExecutable) {
    const auto framework = [&](const std::string& parent) {
        std::filesystem::remove_all(host(parent + "/Kit.framework"));
        auto made = codefixtures::makeAppBundle(host(parent).string(), {{"Name", "Kit.framework"}, {"Identifier", "com.example.kit"}, {"Executable", "Kit"}});
        EXPECT_TRUE(made);
        std::filesystem::remove(host(parent + "/Kit.framework/Kit"));
        return *KXBundle::initWithBundleURL<KXExecutableBundle>(parent + "/Kit.framework");
    };
    auto builtIn = framework("/System/Library/Frameworks");
    auto missing = builtIn->codeSigningInfoByValidatingResources(false, true, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 71);
    EXPECT_EQ(builtIn->codeSignatureVerificationState(), KXSignatureVerificationStateMissingExecutable);

    auto user = framework(std::string(kStaging) + "/App.app/Frameworks");
    auto verified = user->codeSigningInfoByValidatingResources(false, true, true);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code(), 13);
    EXPECT_EQ(user->codeSignatureVerificationState(), KXSignatureVerificationStateFailed);
}

TEST_F(KXCodeSigningEvaluationTest, TheContainerManagerKeepsTheRecordForTheNextEvaluation) {
    const common::Dictionary entitlements{{"com.example.flag", true}};
    auto app = bundle(kStaging, "App.app", "com.example.app", SigningAuthority::Developer, {}, entitlements);
    auto info = app->codeSigningInfoByValidatingResources(false, true, true);
    ASSERT_TRUE(info) << info.error().description();
    ASSERT_TRUE(app->updateHLTWithCodeSigningInfoWithError());

    auto later = *KXBundle::initWithBundleURL<KXExecutableBundle>(app->bundleURL());
    auto cached = later->codeSigningInfoByValidatingResources(false, false, true);
    ASSERT_TRUE(cached) << cached.error().description();
    EXPECT_EQ(later->codeSignatureVerificationState(), KXSignatureVerificationStateCached);
    EXPECT_EQ(*cached, *info);
}

TEST_F(KXCodeSigningEvaluationTest, IdentifiersOfOtherInstalledThings) {
    makeDataContainer(cm::ContainerClass::VpnPluginData, "com.example.vpn");
    makeDataContainer(cm::ContainerClass::AppData, "com.example.installed");
    const auto conflict = [&](const std::string& parent, const std::string& name, const std::string& identifier) {
        auto b = bundle(parent, name, identifier, SigningAuthority::Developer);
        auto info = b->codeSigningInfoByValidatingResources(false, true, false);
        EXPECT_TRUE(info) << info.error().description();
        return b->hasNoConflictsWithOtherInstalledEntitiesForSigningInfo(*info);
    };
    auto app = conflict(kStaging, "App.app", "com.example.vpn");
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code(), 81);
    EXPECT_EQ(app.error().localizedDescription(),
              "VPN Plugin with identifier com.example.vpn is already installed, so we can't install User App with that same identifier.");

    auto extension = conflict(std::string(kStaging) + "/Host.app/PlugIns", "Ext.appex", "com.example.installed");
    ASSERT_FALSE(extension);
    EXPECT_EQ(extension.error().code(), 81);
    EXPECT_NE(extension.error().localizedDescription().find("App with identifier com.example.installed is already installed"), std::string::npos);

    EXPECT_TRUE(conflict(kStaging, "Fresh.app", "com.example.fresh"));
    auto coreServices = conflict("/System/Library/ZeveDevazode", "Core.app", "com.example.core");
    ASSERT_FALSE(coreServices);
    EXPECT_EQ(coreServices.error().code(), 4);
}

TEST_F(KXCodeSigningEvaluationTest, SystemAppPlaceholderIdentifiers) {
    for (const auto& [path, id] : {std::pair{"/System/Library/AppPlaceholders/Notes.app", "com.tamsor.notes"},
                                   {"/System/Library/AppPlaceholders/Notes.app/XPCServices/Sync.xpc", "com.tamsor.notes.sync"}})
        testing::makeBundle(path, id);
    KXGlobalConfiguration::sharedInstance().reScanSystemApps();
    const common::Dictionary systemApplication{{"com.tamsor.private.security.system-application", true}};
    const auto check = [&](const std::string& id, const common::Dictionary& entitlements) {
        auto b = bundle("/Applications", "Sys.app", id, SigningAuthority::Platform, {}, entitlements);
        auto info = b->codeSigningInfoByValidatingResources(false, true, false);
        EXPECT_TRUE(info) << info.error().description();
        return b->_hasNoConflictWithSystemAppsForSigningInfo(*info);
    };
    EXPECT_TRUE(check("com.tamsor.notes", systemApplication));
    auto plain = check("com.tamsor.notes", {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().localizedDescription(), "Identifier com.tamsor.notes is a System App, so we can't install System App with that same identifier.");
    auto service = check("com.tamsor.notes.sync", systemApplication);
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().localizedDescription().find("is a System App XPC Service"), std::string::npos);
}

}  // namespace
}  // namespace kestor
