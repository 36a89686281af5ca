// Orphaned client truths: the client-type loaders say which clients still exist; truths of gone
// clients, of types without a loader and without a type go, and the restrictions follow.

#include <fstream>

#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/profiles/ClientTypeLoaders.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/StorePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

constexpr const char* kLoaderBundle = "/System/Library/ConfigurationProfiles/Loaders/TavrinTestClientLoader.bundle";

class TavrindOrphansTest : public TavrindDeviceTest {
protected:
    // With the test loader installed; `beforeLaunch` lays what the daemon's start-up must find,
    // since a boot event may start it at once.
    void bootWithLoader(const std::function<void()>& beforeLaunch = {}) {
        platform::testkit::DeviceOptions options;
        options.components = {"tavrind", "TavrinTestClientLoader"};
        device_.emplace(std::move(options));
        if (beforeLaunch) beforeLaunch();
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        client_ = probe("tavrin-orphans", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions"), Value("Passcode")})}});
    }
    // The loaders file the daemon reads at its first use of it.
    void writeLoaders(const std::string& loadedBundle) {
        const Dictionary loaded{{std::string(profiles::kClientTypeLoaderBundlePathKey), loadedBundle},
                                {std::string(profiles::kClientTypeLoaderClassKey), "TGTestClientLoader"},
                                {std::string(profiles::kClientTypeLoaderSelectorKey), "liveClientUUIDsForClientType"},
                                {std::string(profiles::kClientTypeRecomputeComplianceSelectorKey), "recomputeComplianceForClientType"}};
        const Dictionary loaders{{"com.example.loaded", loaded},
                                 {"com.example.exempt", Dictionary{{std::string(profiles::kClientTypeNeverOrphanCheckKey), true}}}};
        auto bytes = common::plist::write(Value(loaders), common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(profiles::kClientTypeLoadersFilePath), *bytes, 0644));
    }
    void setTruth(const char* uuid, std::optional<const char*> type, std::string_view feature) {
        const Value restrictions = boolRestrictions(feature, false);
        const Value reply = this->reply(client_, {profiles::kApplyRestrictionDictionary,
                                                  {restrictions, Value(), type ? Value(*type) : Value(), Value(uuid), Value("A client"), Value()}});
        ASSERT_TRUE(reply.isArray()) << json(reply);
    }
    std::vector<std::string> storedUUIDs() const {
        std::vector<std::string> out;
        auto stored = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
        if (stored && stored->dictionary())
            for (const auto& [uuid, entry] : *stored->dictionary()) out.push_back(uuid);
        return out;
    }

    std::string client_;
};

TEST_F(TavrindOrphansTest, TruthsOfGoneClientsTypesWithoutALoaderAndNoTypeGoAndTheirRestrictionsWithThem) {
    bootWithLoader();
    writeLoaders(kLoaderBundle);
    startDaemon(client_);
    setTruth("UUID-LIVE", "com.example.loaded", profiles::kFeatureCameraAllowed);
    setTruth("UUID-DEAD", "com.example.loaded", profiles::kFeatureDictationAllowed);
    setTruth("UUID-EXEMPT", "com.example.exempt", profiles::kFeatureSpellCheckAllowed);
    setTruth("UUID-UNKNOWN", "com.example.unknown", profiles::kFeatureAutoCorrectionAllowed);
    setTruth("UUID-UNTYPED", std::nullopt, profiles::kFeatureSmartPunctuationAllowed);
    ASSERT_EQ(storedUUIDs().size(), 5u);

    ASSERT_EQ(reply(client_, {profiles::kRemoveOrphanedClientRestrictions, {}}), Value(Array{Value()}));
    EXPECT_EQ(storedUUIDs(), (std::vector<std::string>{"UUID-EXEMPT", "UUID-LIVE"}));
    EXPECT_EQ(logCount("No loader was found for client type com.example.unknown"), 1u) << daemonLog();
    auto& reader = profiles::RestrictionManager::shared();
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed), profiles::RestrictionManager::kNo);
    EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(profiles::kFeatureSpellCheckAllowed), profiles::RestrictionManager::kNo);
    for (std::string_view gone : {profiles::kFeatureDictationAllowed, profiles::kFeatureAutoCorrectionAllowed, profiles::kFeatureSmartPunctuationAllowed})
        EXPECT_EQ(reader.effectiveRestrictedBoolForSetting(gone), profiles::RestrictionManager::kYes) << gone;

    // A passcode change asks every loaded type's clients to recompute their compliance.
    ASSERT_EQ(reply(client_, {profiles::kChangePasscode, {Value("1357"), Value("")}}), Value(Array{Value(true), Value()}));
    EXPECT_EQ(platform::testkit::readText(device_->host("/private/var/tmp/loader-recomputed")), "com.example.loaded\n");
}

TEST_F(TavrindOrphansTest, ALoaderOthersMayRewriteIsNotLoadedSoItsTypesTruthsGo) {
    bootWithLoader();
    ASSERT_EQ(::chmod(device_->host(kLoaderBundle).c_str(), 0775), 0);
    writeLoaders(kLoaderBundle);
    startDaemon(client_);
    setTruth("UUID-LIVE", "com.example.loaded", profiles::kFeatureCameraAllowed);
    ASSERT_EQ(reply(client_, {profiles::kRemoveOrphanedClientRestrictions, {}}), Value(Array{Value()}));
    EXPECT_TRUE(storedUUIDs().empty());
    EXPECT_EQ(logCount(std::string("Could not find a bundle at ") + kLoaderBundle), 1u) << daemonLog();
}

TEST_F(TavrindOrphansTest, ACrashFoundAtStartDropsTheOrphans) {
    // A truth stored by an earlier run that ended in a crash; its client has no live instance
    // under either loaders file the start-up may read.
    bootWithLoader([&] {
        const Dictionary stored{{"UUID-DEAD", Dictionary{{std::string(profiles::kClientRestrictionsType), Value("com.example.loaded")},
                                                          {std::string(profiles::kClientRestrictionsTruth),
                                                           boolRestrictions(profiles::kFeatureCameraAllowed, false)}}}};
        const auto file = device_->host(profiles::kSystemClientRestrictionsFilePath);
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(file, *common::plist::write(Value(stored), common::plist::Format::Binary), 0644));
        std::filesystem::create_directories(device_->host(profiles::kCrashDetectionFilePath).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(profiles::kCrashDetectionFilePath), std::string_view(), 0644));
    });
    writeLoaders(kLoaderBundle);
    startDaemon(client_);
    EXPECT_TRUE(storedUUIDs().empty()) << daemonLog();
    // Worker items after the start-up write the file again while they run.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(device_->host(profiles::kCrashDetectionFilePath)); }));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kYes);
}

}  // namespace
}  // namespace tavrind::testing
