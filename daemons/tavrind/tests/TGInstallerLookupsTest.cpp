// The installer's lookups of the profile store (by filter flags, identifier, UUID and payload
// type, and the walk over it) and its installation queue.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {
namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using Identifiers = std::vector<std::string>;

Dictionary profileDictionary(const std::string& identifier, const std::string& uuid, std::string_view payloadType) {
    const Dictionary payload{{"PayloadType", std::string(payloadType)}, {"PayloadIdentifier", identifier + ".payload"},
                             {"PayloadUUID", uuid + "-P"}, {"PayloadVersion", Value::int64(1)}};
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", uuid},
            {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(payload)})}};
}

common::Bytes profileData(const Dictionary& profile) { return *common::plist::write(Value(profile), common::plist::Format::Xml); }

std::string stubPath(const std::string& identifier, bool user) {
    return std::string(user ? profiles::kUserProfileStorageDirectory : profiles::kSystemProfileStorageDirectory) + "/" +
           profiles::hashedFilenameWithExtension(identifier, "stub");
}

class TGInstallerLookupsTest : public ::testing::Test {
protected:
    struct Stored {
        std::string identifier;
        std::string uuid;
        std::string_view payloadType;
        bool user = false;
        std::int64_t kind = profiles::kManifestFlagOrdinary;
        bool unreadable = false;
    };

    void SetUp() override { installer().removeAllProfilesFromInstallationQueue(); }
    void TearDown() override { installer().removeAllProfilesFromInstallationQueue(); }

    static TGInstaller& installer() { return TGInstaller::sharedInstaller(); }

    // The stubs and both stores' manifests, in the order given.
    static void store(const std::vector<Stored>& stored) {
        Dictionary manifests[2];
        for (const Stored& s : stored) {
            const auto host = common::fs::hostPath(stubPath(s.identifier, s.user));
            std::filesystem::create_directories(host.parent_path());
            if (s.unreadable) {
                ASSERT_TRUE(common::fs::writeFileAtomically(host, std::string_view("not a stub"), 0644));
            } else {
                auto profile = profiles::Profile::profileWithData(profileData(profileDictionary(s.identifier, s.uuid, s.payloadType)));
                ASSERT_TRUE(profile);
                ASSERT_TRUE(common::fs::writeFileAtomically(host, *profile->stubData(), 0644));
            }
            Dictionary& manifest = manifests[s.user ? 1 : 0];
            Value& ordered = manifest["OrderedProfiles"];
            if (!ordered.array()) ordered = Value(Array{});
            ordered.array()->emplace_back(s.identifier);
            Value& flags = manifest[std::string(profiles::kManifestProfileFlagsKey)];
            if (!flags.dictionary()) flags = Value(Dictionary{});
            (*flags.dictionary())[s.identifier] = Value::int64(s.kind | (s.user ? profiles::kManifestFlagUser : profiles::kManifestFlagSystem));
        }
        for (bool user : {false, true}) {
            const auto host = common::fs::hostPath(std::string(user ? profiles::kUserProfileStorageDirectory : profiles::kSystemProfileStorageDirectory) +
                                                   "/" + profiles::kManifestFileName);
            std::filesystem::create_directories(host.parent_path());
            ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::write(Value(manifests[user ? 1 : 0]), common::plist::Format::Binary), 0644));
        }
    }

    // Two system profiles (one a carrier's), an unreadable stub and two user profiles; the
    // unreadable stub and one user profile claim the same UUID as a system one.
    static void storeTheSample() {
        store({{"com.example.system", "UUID-S", profiles::kRestrictionsPayloadType},
               {"com.example.carrier", "UUID-C", profiles::kFontPayloadType, false, profiles::kManifestFlagCarrier},
               {"com.example.broken", "UUID-U", profiles::kFontPayloadType, false, profiles::kManifestFlagOrdinary, true},
               {"com.example.user", "UUID-U", profiles::kFontPayloadType, true},
               {"com.example.user2", "UUID-U", profiles::kRestrictionsPayloadType, true}});
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(TGInstallerLookupsTest, FilterFlagsSelectTheStoresAndKindsInManifestOrder) {
    storeTheSample();
    const struct {
        std::int64_t flags;
        Identifiers expected;
    } cases[] = {
        {3, {"com.example.system", "com.example.carrier", "com.example.broken", "com.example.user", "com.example.user2"}},
        {9, {"com.example.user", "com.example.user2"}},
        {19, {"com.example.system", "com.example.carrier", "com.example.broken"}},
        {17, {"com.example.system", "com.example.broken"}},
        {2, {"com.example.carrier"}},
    };
    for (const auto& c : cases) EXPECT_EQ(installer().identifiersOfInstalledProfilesWithFilterFlags(c.flags), c.expected) << c.flags;
}

TEST_F(TGInstallerLookupsTest, AStubPathComesFromTheStoreTheTypeNamesAndAUUIDFindsTheFirstReadableStubCarryingIt) {
    storeTheSample();
    const struct {
        const char* identifier;
        InstallationType type;
        std::optional<std::string> expected;
    } byIdentifier[] = {
        {"com.example.system", InstallationType::System, stubPath("com.example.system", false)},
        {"com.example.user", InstallationType::User, stubPath("com.example.user", true)},
        // The type alone chooses the store, wherever the profile was installed.
        {"com.example.user", InstallationType::System, stubPath("com.example.user", false)},
        {"com.example.unknown", InstallationType::System, std::nullopt},
    };
    for (const auto& c : byIdentifier)
        EXPECT_EQ(installer().pathToInstalledProfileByIdentifier(c.identifier, c.type), c.expected) << c.identifier;

    // The unreadable stub comes first but is passed over; of the two user profiles, the first.
    EXPECT_EQ(installer().pathToInstalledProfileByUUID("UUID-U"), stubPath("com.example.user", true));
    EXPECT_EQ(installer().pathToInstalledProfileByUUID("UUID-C"), stubPath("com.example.carrier", false));
    EXPECT_EQ(installer().pathToInstalledProfileByUUID("uuid-c"), std::nullopt);
    EXPECT_EQ(installer().pathToInstalledProfileByUUID("UUID-NONE"), std::nullopt);
}

TEST_F(TGInstallerLookupsTest, APayloadTypeFindsTheFirstOtherProfileHoldingOneAmongThoseTheFlagsSelect) {
    storeTheSample();
    const auto found = [](std::string_view type, const std::string& excluded, std::int64_t flags) -> std::optional<std::string> {
        auto profile = installer().existingProfileContainingPayloadType(type, excluded, flags);
        return profile ? std::optional(profile->identifier()) : std::nullopt;
    };
    const struct {
        std::string_view type;
        const char* excluded;
        std::int64_t flags;
        std::optional<std::string> expected;
    } cases[] = {
        {profiles::kFontPayloadType, "", 3, "com.example.carrier"},
        {profiles::kFontPayloadType, "com.example.carrier", 3, "com.example.user"},
        {profiles::kFontPayloadType, "com.example.user", 9, std::nullopt},
        {profiles::kRestrictionsPayloadType, "com.example.system", 3, "com.example.user2"},
        {profiles::kRestrictionsPayloadType, "com.example.system", 19, std::nullopt},
        {profiles::kMDMPayloadType, "", 3, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.type, c.excluded, c.flags), c.expected) << c.type << " without " << c.excluded << " in " << c.flags;
    // By default every store is searched.
    auto profile = installer().existingProfileContainingPayloadType(profiles::kRestrictionsPayloadType, "com.example.system");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->identifier(), "com.example.user2");
}

TEST_F(TGInstallerLookupsTest, TheWalkVisitsTheProfilesTheCriteriaAcceptUntilTheVisitorStopsIt) {
    storeTheSample();
    Identifiers visited;
    const auto record = [&](const profiles::Profile& p) {
        visited.push_back(p.identifier());
        return true;
    };
    const auto any = [](const profiles::Profile&) { return true; };
    TGInstaller::enumerateProfilesWithCriteria(any, 3, record);
    // The unreadable stub yields no profile.
    EXPECT_EQ(visited, (Identifiers{"com.example.system", "com.example.carrier", "com.example.user", "com.example.user2"}));

    visited.clear();
    TGInstaller::enumerateProfilesWithCriteria([](const profiles::Profile& p) { return p.containsPayloadOfType(profiles::kFontPayloadType); }, 3,
                                               [&](const profiles::Profile& p) {
                                                   visited.push_back(p.identifier());
                                                   return false;
                                               });
    EXPECT_EQ(visited, Identifiers{"com.example.carrier"});

    visited.clear();
    TGInstaller::enumerateProfilesWithCriteria(nullptr, 3, record);
    TGInstaller::enumerateProfilesWithCriteria(any, 3, nullptr);
    EXPECT_TRUE(visited.empty());
}

TEST_F(TGInstallerLookupsTest, TheQueueHandsOutProfilesInTheOrderQueuedAndRefusesStubs) {
    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), std::nullopt);
    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), std::nullopt);

    const common::Bytes first = profileData(profileDictionary("com.example.first", "UUID-1", profiles::kFontPayloadType));
    const common::Bytes second = profileData(profileDictionary("com.example.second", "UUID-2", profiles::kFontPayloadType));
    bool suits = false;
    EXPECT_EQ(installer().queueProfileDataForInstallation(first, suits), std::string("UUID-1"));
    EXPECT_EQ(installer().queueProfileDataForInstallation(second, suits), std::string("UUID-2"));

    // A stub is not something to install: 4000 over the profile error 1000, nothing queued.
    auto stub = profiles::Profile::profileWithData(first);
    ASSERT_TRUE(stub);
    auto refused = installer().queueProfileDataForInstallation(*stub->stubData(), suits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), profiles::kInstallationErrorDomain);
    EXPECT_EQ(refused.error().code(), 4000);
    ASSERT_TRUE(refused.error().underlying());
    EXPECT_EQ(refused.error().underlying()->domain(), profiles::kProfileErrorDomain);
    EXPECT_EQ(refused.error().underlying()->code(), 1000);

    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), first);
    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), second);
    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), std::nullopt);

    EXPECT_TRUE(installer().queueProfileDataForInstallation(first, suits));
    EXPECT_TRUE(installer().queueProfileDataForInstallation(second, suits));
    installer().removeAllProfilesFromInstallationQueue();
    EXPECT_EQ(installer().popProfileDataAtHeadOfInstallationQueue(), std::nullopt);
}

}  // namespace
}  // namespace tavrind
