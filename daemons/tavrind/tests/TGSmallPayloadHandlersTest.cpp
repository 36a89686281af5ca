// The small payloads' handlers in process, over a fresh device root: what set aside, unset
// aside and removal of a set-aside profile leave, the web clip's identifiers, and the payloads
// that are refused.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/ManagedDomains.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGNewWebClipPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGSkyrelPayloadHandlers.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/fonts/FontFile.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/logprofiles/LoggingProfiles.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/shell/WebClips.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;

class TGSmallPayloadHandlersTest : public ::testing::Test {
protected:
    std::shared_ptr<TGProfileHandler> handlerOf(std::string_view type, Dictionary content, const std::string& uuid = "3F2A1B4C-0000-4000-8000-00000000000A") {
        return profileHandlerWithPayload(type, std::move(content), uuid);
    }
    common::Result<void> install(TGProfileHandler& handler) { return handler.payloadHandlers().front()->installWithInstaller(installer_, {}, nullptr); }
    static Dictionary defaultsContent(const char* domain, Dictionary values) {
        return {{"PayloadContent", Value(Array{Value(Dictionary{{"DefaultsDomainName", domain}, {"DefaultsData", Value(std::move(values))}})})}};
    }
    static std::vector<std::int64_t> chain(const common::Error& error) {
        std::vector<std::int64_t> codes{error.code()};
        for (auto e = error.underlying(); e; e = e->underlying()) codes.push_back(e->code());
        return codes;
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGSmallPayloadHandlersTest, DefaultsMergeIntoTheirDomainAndASetAsideProfileKeepsNothingToRemove) {
    auto handler = handlerOf(profiles::kDefaultsPayloadType, defaultsContent("com.example.d", {{"a", 1}, {"b", 2}}));
    auto* defaults = static_cast<TGNewDefaultsPayloadHandler*>(handler->payloadHandlers().front().get());
    EXPECT_TRUE(defaults->changedDomains().empty());
    ASSERT_TRUE(install(*handler));
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.d"), (Dictionary{{"a", 1}, {"b", 2}}));
    EXPECT_THAT(defaults->changedDomains(), ::testing::ElementsAre("com.example.d"));

    // Removing every key leaves an empty domain, whose file goes.
    handler->setAsideWithInstaller(installer_);
    EXPECT_FALSE(common::prefs::managedDomainValues("com.example.d"));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*common::prefs::managedProfileDomainPath("com.example.d"))));
    // Another profile's values arrive; removing the set-aside one leaves them.
    ASSERT_TRUE(TGNewDefaultsPayloadHandler::setDefaults({{"a", 9}}, "com.example.d"));
    handler->remove();
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.d"), (Dictionary{{"a", 9}}));
    handler->unsetAside();
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.d"), (Dictionary{{"a", 1}, {"b", 2}}));
}

TEST_F(TGSmallPayloadHandlersTest, KeysNamedLikeSecretsStayOutOfTheStubYetGoWithItsProfileAndComeBackAfterASetAside) {
    const Dictionary written{{"Password", "hunter2"}, {"Host", "mail.example.com"}};
    auto handler = handlerOf(profiles::kDefaultsPayloadType, defaultsContent("com.example.secretive", written));
    ASSERT_TRUE(install(*handler));
    ASSERT_EQ(common::prefs::managedDomainValues("com.example.secretive"), written);
    auto stub = handler->profile().stubData();
    ASSERT_TRUE(stub);
    const std::string secret = "hunter2";
    EXPECT_EQ(std::search(stub->begin(), stub->end(), secret.begin(), secret.end()), stub->end());

    // The installed profile's handler is the stub's, as removal and a failed update build it.
    auto stored = profiles::Profile::profileWithData(*stub);
    ASSERT_TRUE(stored);
    auto fromStub = TGProfileHandler::createHandler(*stored);
    ASSERT_TRUE(fromStub);
    fromStub->setAsideWithInstaller(installer_);
    EXPECT_FALSE(common::prefs::managedDomainValues("com.example.secretive"));
    fromStub->unsetAside();
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.secretive"), written);
    auto removing = TGProfileHandler::createHandler(*stored);
    ASSERT_TRUE(removing);
    removing->remove();
    EXPECT_FALSE(common::prefs::managedDomainValues("com.example.secretive"));
}

TEST_F(TGSmallPayloadHandlersTest, ASecondLayoutOrNotificationSettingsPayloadOfTheSameInstallationTypeIsRefused) {
    struct Kind {
        std::string_view type;
        const char* contentKey;
        const char* systemPath;
        const char* userPath;
        const char* domain;
        std::int64_t code;
    };
    const Kind kinds[] = {
        {profiles::kHomeScreenLayoutPayloadType, "Layout", profiles::kSystemHomeScreenLayoutFilePath, profiles::kUserHomeScreenLayoutFilePath,
         "TGHomeScreenLayoutErrorDomain", 43000},
        {profiles::kNotificationSettingsPayloadType, "NotificationSettings", profiles::kSystemNotificationSettingsFilePath,
         profiles::kUserNotificationSettingsFilePath, "TGNotificationSettingsErrorDomain", 44000},
    };
    const Dictionary forUser{{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        const auto content = [&](const char* name) { return Dictionary{{kind.contentKey, Value(Dictionary{{"Name", name}})}}; };
        const auto fileName = [](const char* path) -> std::optional<Value> {
            auto value = common::plist::readFile(common::fs::hostPath(path));
            return value ? std::optional(*value->find("Name")) : std::nullopt;
        };
        auto first = handlerOf(kind.type, content("first"), "F-1");
        ASSERT_TRUE(first->payloadHandlers().front()->installWithInstaller(installer_, {}, nullptr));
        auto second = handlerOf(kind.type, content("second"), "F-2");
        auto refused = second->payloadHandlers().front()->installWithInstaller(installer_, {}, nullptr);
        ASSERT_FALSE(refused);
        EXPECT_EQ(chain(refused.error()), (std::vector<std::int64_t>{4001, kind.code}));
        ASSERT_TRUE(refused.error().underlying());
        EXPECT_EQ(refused.error().underlying()->domain(), kind.domain);
        EXPECT_EQ(fileName(kind.systemPath), Value("first"));
        // The user's file is another place: one payload of a kind per installation type.
        auto user = profileHandlerWithPayload(kind.type, content("user"), "F-3", "com.example.user-profile", forUser);
        ASSERT_TRUE(user->payloadHandlers().front()->installWithInstaller(installer_, forUser, nullptr));
        EXPECT_EQ(fileName(kind.userPath), Value("user"));
        EXPECT_EQ(fileName(kind.systemPath), Value("first"));
    }
}

TEST_F(TGSmallPayloadHandlersTest, AFontInstallsWhenTheRegistryHoldsItAlreadyOrItHasNoNames) {
    namespace fonts = platform::fonts;
    auto sans = common::fs::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(sans);
    const auto stored = [](const TGProfileHandler& handler, const char* key) -> std::optional<Value> {
        const auto& content = handler.payloadHandlers().front()->payload().content;
        return content.count(key) ? std::optional(content.at(key)) : std::nullopt;
    };

    // The registry holds the font already, though no profile recorded it: its "already
    // registered" answer counts as success.
    const auto scratch = common::fs::hostPath("/private/var/tmp/known.ttf");
    ASSERT_TRUE(common::fs::makeDirectories(scratch.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(scratch, *sans, 0644));
    const auto path = fonts::persistentPathForFontFile(scratch);
    ASSERT_TRUE(path);
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(fonts::kFontsDirectory)));
    std::filesystem::copy_file(scratch, common::fs::hostPath(*path));
    const auto registered = fonts::registerPersistentPaths({*path});
    ASSERT_EQ(registered.size(), 1u);
    ASSERT_EQ(registered[0].result, fonts::kFontRegistered);
    auto known = handlerOf(profiles::kFontPayloadType, {{"Font", Value(*sans)}}, "FONT-1");
    ASSERT_TRUE(install(*known));
    EXPECT_EQ(stored(*known, "TGPersistentURL"), Value(*path));
    EXPECT_EQ(stored(*known, "TGFontName"), Value("DejaVu Sans"));
    EXPECT_THAT(TGDependencyManager::sharedManager().dependentsOfParent(*path, profiles::kDMFontURLToProfileIdentifierKey, true).value_or(std::vector<std::string>{}),
                ::testing::ElementsAre("com.example.profile"));

    // Without a name table the font has neither a full nor a PostScript name; it installs and
    // its payload names none.
    common::Bytes nameless = *sans;
    const std::size_t tables = std::size_t(nameless[4]) << 8 | nameless[5];
    for (std::size_t t = 0; t < tables; ++t)
        if (std::equal(nameless.begin() + 12 + 16 * t, nameless.begin() + 16 + 16 * t, "name")) nameless[12 + 16 * t] = 'z';
    const auto faces = fonts::fontDescriptorsFromData(nameless);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_FALSE(faces[0].fullName || faces[0].postScriptName);
    auto unnamed = profileHandlerWithPayload(profiles::kFontPayloadType, {{"Font", Value(nameless)}}, "FONT-2", "com.example.unnamed");
    ASSERT_TRUE(install(*unnamed));
    EXPECT_FALSE(stored(*unnamed, "TGFontName"));
    ASSERT_TRUE(stored(*unnamed, "TGPersistentURL"));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*stored(*unnamed, "TGPersistentURL")->string())));
}

TEST_F(TGSmallPayloadHandlersTest, AFontTheRegistryCannotRecordIs35001WithTheRegistrysError) {
    auto sans = common::fs::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(sans);
    // A folder where the registry's file goes: the registration cannot be written.
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(std::string(platform::fonts::kFontsDirectory) + "/FontRegistry.plist")));
    auto failed = install(*handlerOf(profiles::kFontPayloadType, {{"Font", Value(*sans)}}, "FONT-3"));
    ASSERT_FALSE(failed);
    const auto codes = chain(failed.error());
    EXPECT_EQ(codes.front(), 35001);
    EXPECT_GT(codes.size(), 1u);  // the registry's own error underneath
}

TEST_F(TGSmallPayloadHandlersTest, AWebClipIsFoundUnderItsSavedIdentifierAndComesBackAfterASetAside) {
    struct Case {
        bool fullScreen;
        const char* expected;
    };
    for (const Case c : {Case{true, "3F2A1B4C00004000800000000000000A"}, Case{false, "3F2A1B4C-0000-4000-8000-00000000000A"}}) {
        auto handler = handlerOf(profiles::kWebClipPayloadType, {{"URL", "https://a.example/"}, {"FullScreen", c.fullScreen}});
        auto* clip = static_cast<TGNewWebClipPayloadHandler*>(handler->payloadHandlers().front().get());
        EXPECT_EQ(clip->savedWebClipIdentifier(), c.expected);
    }
    // Found under the plain UUID as a second try.
    auto legacy = handlerOf(profiles::kWebClipPayloadType, {{"URL", "https://a.example/"}, {"FullScreen", true}});
    auto plain = platform::shell::WebClip::webClipWithIdentifier("3F2A1B4C-0000-4000-8000-00000000000A");
    ASSERT_TRUE(plain.createOnDisk());
    EXPECT_TRUE(legacy->payloadHandlers().front()->isInstalled());
    ASSERT_TRUE(plain.removeFromDisk());

    auto handler = handlerOf(profiles::kWebClipPayloadType, {{"URL", "https://b.example/"}, {"Label", "B"}});
    ASSERT_TRUE(install(*handler));
    auto& payloadHandler = *handler->payloadHandlers().front();
    EXPECT_TRUE(payloadHandler.isInstalled());
    const auto shown = platform::shell::homeScreenWebClips();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(static_cast<TGNewWebClipPayloadHandler&>(payloadHandler).savedWebClipIdentifier(), shown[0]);
    EXPECT_EQ(handler->profile().payloads().front().content.at("TGSavedIdentifier"), Value(shown[0]));

    handler->setAsideWithInstaller(installer_);
    EXPECT_TRUE(platform::shell::homeScreenWebClips().empty());
    handler->remove();  // set aside: nothing more to take
    handler->unsetAside();
    EXPECT_EQ(platform::shell::homeScreenWebClips(), shown);
    EXPECT_EQ(platform::shell::WebClip::webClips().size(), 1u);
    handler->unsetAside();
    EXPECT_EQ(platform::shell::homeScreenWebClips(), shown);
}

TEST_F(TGSmallPayloadHandlersTest, RefusedPayloads) {
    // A second shared-device configuration while the first one's file exists.
    auto first = handlerOf(profiles::kSharedDeviceConfigurationPayloadType, {{"QuotaSize", 4}});
    ASSERT_TRUE(install(*first));
    auto second = handlerOf(profiles::kSharedDeviceConfigurationPayloadType, {{"QuotaSize", 8}});
    auto refused = install(*second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(chain(refused.error()), (std::vector<std::int64_t>{4001, 46000}));
    auto kept = common::plist::readFile(common::fs::hostPath(profiles::kSharedDeviceConfigurationFilePath));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->find("QuotaSize")->asInt64(), 4);

    // Supervision never installs from a profile; once restrictions took effect with one, the
    // setup assistant counts as done.
    auto supervisionProfile = handlerOf(profiles::kSupervisionPayloadType, {});
    auto supervision = install(*supervisionProfile);
    ASSERT_FALSE(supervision);
    EXPECT_EQ(chain(supervision.error()), (std::vector<std::int64_t>{4025}));
    supervisionProfile->didInstallOldGlobalRestrictions({}, {});
    auto setup = common::prefs::Preferences::forDomain(profiles::kSetupAssistantDomain, common::prefs::User::Mobile);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->copyValue(profiles::kSetupDoneKey), Value(true));

    // A logging payload the configuration cannot take.
    auto logging = install(*handlerOf(profiles::kLoggingPayloadType, {{"Subsystems", "everything"}}));
    ASSERT_FALSE(logging);
    EXPECT_EQ(chain(logging.error()).front(), 4001);
    EXPECT_TRUE(platform::logprofiles::installedProfilePayloads().empty());

    // The single-app payload of an app no restriction blocks installs.
    EXPECT_TRUE(install(*handlerOf(profiles::kSingleAppPayloadType, {{"App", Value(Dictionary{{"Identifier", "com.example.kiosk"}})}})));
}

TEST_F(TGSmallPayloadHandlersTest, ASingleAppPayloadInstallsOnlyForAnAppTheRestrictionsInForceLetRun) {
    const auto listing = [](std::string_view category, std::string_view feature, const char* app) {
        return Dictionary{{std::string(category), Dictionary{{std::string(feature), Dictionary{{"values", Array{Value(app)}}}}}}};
    };
    struct Case {
        const char* what;
        Dictionary effective;
        bool installs;
    } cases[] = {
        {"nothing in force", {}, true},
        {"blocked", listing(profiles::kUnionKey, profiles::kFeatureBlacklistedAppBundleIDs, "com.example.kiosk"), false},
        {"a removed system app", listing(profiles::kUnionKey, profiles::kFeatureRemovedSystemAppBundleIDs, "com.example.kiosk"), false},
        {"locked to another app", listing(profiles::kIntersectionKey, profiles::kFeatureAppLockBundleIDs, "com.example.other"), false},
        {"locked to this app", listing(profiles::kIntersectionKey, profiles::kFeatureAppLockBundleIDs, "com.example.kiosk"), true},
    };
    const auto host = common::fs::hostPath(profiles::kEffectiveUserSettingsFilePath);
    ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
    for (const Case& c : cases) {
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(c.effective))));
        auto installed = install(*handlerOf(profiles::kSingleAppPayloadType, {{"App", Value(Dictionary{{"Identifier", "com.example.kiosk"}})}}));
        EXPECT_EQ(installed.has_value(), c.installs) << c.what;
        if (!installed) {
            EXPECT_EQ(chain(installed.error()).back(), 48000) << c.what;
        }
    }
}

TEST_F(TGSmallPayloadHandlersTest, ASetAsideLoggingPayloadIsRemovedOnceAndComesBack) {
    const Dictionary system{{"Enable-Private-Data", true}};
    auto handler = handlerOf(profiles::kLoggingPayloadType, {{"System", Value(system)}});
    ASSERT_TRUE(install(*handler));
    EXPECT_EQ(platform::logprofiles::installedProfilePayloads(), (std::vector<Dictionary>{{{"System", Value(system)}}}));
    // A second copy stands for another profile's: the set-aside one's removal leaves it.
    ASSERT_TRUE(platform::logprofiles::installProfilePayload({{"System", Value(system)}}));
    handler->setAsideWithInstaller(installer_);
    handler->remove();
    EXPECT_EQ(platform::logprofiles::installedProfilePayloads().size(), 1u);
    handler->unsetAside();
    EXPECT_EQ(platform::logprofiles::installedProfilePayloads().size(), 2u);
}

TEST_F(TGSmallPayloadHandlersTest, TheStreamingFilterIsWhatEveryAllowListAllows) {
    auto allowList = [](std::initializer_list<const char*> devices) {
        Array list;
        for (const char* d : devices) list.emplace_back(Dictionary{{"DeviceID", d}});
        return Value(std::move(list));
    };
    auto filter = [] {
        auto prefs = common::prefs::Preferences::forDomain(profiles::kSkyrelPreferencesDomain);
        return prefs ? prefs->copyValue(profiles::kSkyrelDeviceFilterKey) : std::nullopt;
    };
    auto ab = handlerOf(profiles::kSkyrelPayloadType, {{"Whitelist", allowList({"A", "B"})}}, "S-1");
    auto bc = handlerOf(profiles::kSkyrelPayloadType, {{"Whitelist", allowList({"B", "C"})}}, "S-2");
    // Passwords only: a device-name record, no keychain item without a password, no filter.
    auto named = handlerOf(profiles::kSkyrelPayloadType, {{"Passwords", Value(Array{Value(Dictionary{{"DeviceName", "TV"}})})}}, "S-3");
    ASSERT_TRUE(install(*named));
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    EXPECT_FALSE(filter());
    ASSERT_TRUE(install(*ab));
    ASSERT_TRUE(install(*bc));
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    EXPECT_EQ(filter(), Value(Array{Value("B")}));
    auto d = handlerOf(profiles::kSkyrelPayloadType, {{"Whitelist", allowList({"D"})}}, "S-4");
    ASSERT_TRUE(install(*d));
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    EXPECT_FALSE(filter());
    // A set-aside payload's removal leaves the records the newer profile made again.
    d->setAsideWithInstaller(installer_);
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    EXPECT_EQ(filter(), Value(Array{Value("B")}));
    auto newer = handlerOf(profiles::kSkyrelPayloadType, {{"Whitelist", allowList({"D"})}}, "S-4");
    ASSERT_TRUE(install(*newer));
    d->remove();
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    EXPECT_FALSE(filter());
}

TEST_F(TGSmallPayloadHandlersTest, AnOrphanedDestinationPasswordLeavesTheKeychainItsProfileUsed) {
    auto& dependencies = TGDependencyManager::sharedManager();
    dependencies.commitChanges();
    const auto destination = [](const char* password) {
        return Value(Array{Value(Dictionary{{"DeviceName", "Den TV"}, {"Password", password}})});
    };
    auto forSystem = handlerOf(profiles::kSkyrelPayloadType, {{"Passwords", destination("system-secret")}}, "S-SYSTEM");
    auto forUser = profileHandlerWithPayload(profiles::kSkyrelPayloadType,
                                             {{"Passwords", destination("user-secret")},
                                              {"Whitelist", Value(Array{Value(Dictionary{{"DeviceID", "AA:BB"}})})}},
                                             "S-USER", "com.example.user-profile",
                                             {{std::string(profiles::kInstallProfileOptionInstallationType), Value::int64(2)}});
    ASSERT_TRUE(install(*forSystem));
    ASSERT_TRUE(install(*forUser));
    const auto stored = [](bool system) -> std::optional<std::string> {
        auto bytes = keychainData(profiles::kSkyrelPasswordServiceKey, "Den TV", system);
        return bytes ? std::optional(std::string(bytes->begin(), bytes->end())) : std::nullopt;
    };
    EXPECT_EQ(stored(true), "system-secret");
    EXPECT_EQ(stored(false), "user-secret");
    // A user profile's allow-list restricts the filter like a system one's.
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    auto prefs = common::prefs::Preferences::forDomain(profiles::kSkyrelPreferencesDomain);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->copyValue(profiles::kSkyrelDeviceFilterKey), Value(Array{Value("AA:BB")}));

    // The user's profile goes: its password leaves the user's keychain, the system's stays.
    forUser->remove();
    TGSkyrelPayloadHandler::removeOrphanedPasswords();
    dependencies.commitChanges();
    EXPECT_EQ(stored(false), std::nullopt);
    EXPECT_EQ(stored(true), "system-secret");
    forSystem->remove();
    TGSkyrelPayloadHandler::removeOrphanedPasswords();
    dependencies.commitChanges();
    EXPECT_EQ(stored(true), std::nullopt);
}

}  // namespace
}  // namespace tavrind::testing
