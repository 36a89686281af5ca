// The adoption of profiles installed during device setup by the management server the cloud
// configuration enrolled the device with: which profiles it takes over, and how they then read.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {
namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;

constexpr const char* kManager = "com.example.mdm";

Dictionary payload(std::string_view type, const std::string& uuid) {
    return {{"PayloadType", std::string(type)}, {"PayloadIdentifier", uuid + ".payload"}, {"PayloadUUID", uuid}, {"PayloadVersion", Value::int64(1)}};
}

class TGInstallerAdoptionTest : public ::testing::Test {
protected:
    static void writePlist(const std::string& devicePath, const Value& value) {
        const auto host = common::fs::hostPath(devicePath);
        std::filesystem::create_directories(host.parent_path());
        auto bytes = common::plist::write(value, common::plist::Format::Binary);
        ASSERT_TRUE(bytes && common::fs::writeFileAtomically(host, *bytes, 0644));
    }
    static std::string stubPath(const std::string& identifier) {
        return std::string(profiles::kSystemProfileStorageDirectory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub");
    }
    struct Installed {
        std::string identifier;
        std::string_view payloadType;
        Dictionary options;
    };
    // Stubs of the system store and its manifest, each an ordinary profile of the system.
    static void install(const std::vector<Installed>& installed) {
        Array ordered;
        Dictionary flags;
        for (const Installed& i : installed) {
            const Dictionary top{{"PayloadType", "Configuration"}, {"PayloadIdentifier", i.identifier}, {"PayloadUUID", i.identifier + "-UUID"},
                                 {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(Array{Value(payload(i.payloadType, i.identifier + "-P"))})}};
            auto profile = profiles::Profile::profileWithData(*common::plist::write(Value(top), common::plist::Format::Xml));
            ASSERT_TRUE(profile);
            profile->setInstallOptions(i.options);
            const auto host = common::fs::hostPath(stubPath(i.identifier));
            std::filesystem::create_directories(host.parent_path());
            ASSERT_TRUE(common::fs::writeFileAtomically(host, *profile->stubData(), 0644));
            ordered.emplace_back(i.identifier);
            flags[i.identifier] = Value::int64(profiles::kManifestFlagSystem | profiles::kManifestFlagOrdinary);
        }
        writePlist(std::string(profiles::kSystemProfileStorageDirectory) + "/" + profiles::kManifestFileName,
                   Value(Dictionary{{"OrderedProfiles", Value(std::move(ordered))}, {std::string(profiles::kManifestProfileFlagsKey), Value(std::move(flags))}}));
    }
    static Dictionary optionsOf(const std::string& identifier) {
        auto bytes = common::fs::readFile(common::fs::hostPath(stubPath(identifier)));
        auto profile = bytes ? profiles::Profile::profileWithData(*bytes) : common::Result<profiles::Profile>(common::Unexpected(common::Error()));
        return profile ? profile->installOptions() : Dictionary{};
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(TGInstallerAdoptionTest, TheEnrollingServerTakesOverOnlyTheSetUpProfilesItMayManage) {
    writePlist(profiles::kCloudConfigurationDetailsFilePath,
               Value(Dictionary{{profiles::kCloudConfigurationIsSupervisedKey, true}, {profiles::kCloudConfigurationConfigurationURLKey, "https://mdm.example/enrol"}}));
    writePlist(profiles::kMDMFilePath, Value(Dictionary{{std::string(profiles::kMDMManagingProfileIdentifierKey), kManager}}));
    const Dictionary byMDM{{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), true}};
    const auto restrictions = profiles::kRestrictionsPayloadType;
    install({{"com.example.setup", restrictions, {}},
             {"com.example.setup-font", profiles::kFontPayloadType, {}},
             {"com.example.pushed", restrictions, byMDM},
             {kManager, profiles::kMDMPayloadType, {}}});

    TGInstaller::considerProfilesInstalledDuringWelkoForManagement();

    const Dictionary adopted = optionsOf("com.example.setup");
    EXPECT_EQ(adopted.at(std::string(profiles::kInstallProfileOptionIsInstalledByMDM)), Value(true));
    EXPECT_EQ(adopted.at(std::string(profiles::kInstallProfileOptionManagingProfileIdentifier)), Value(kManager));
    // One holding a payload it may not manage and its own profile stay unmanaged; one it installed
    // itself keeps its options.
    for (const char* untouched : {"com.example.setup-font", kManager})
        EXPECT_EQ(optionsOf(untouched).count(std::string(profiles::kInstallProfileOptionManagingProfileIdentifier)), 0u) << untouched;
    EXPECT_EQ(optionsOf("com.example.pushed"), byMDM);
    EXPECT_EQ(TGDependencyManager::sharedManager().dependentsOfParent(kManager, profiles::kDMManagingProfileToManagedProfileKey, true),
              std::vector<std::string>{"com.example.setup"});
    EXPECT_EQ(TGInstaller::sharedInstaller().managingProfileIdentifierForProfileIdentifier("com.example.setup", InstallationType::System), kManager);
}

TEST_F(TGInstallerAdoptionTest, NothingIsTakenOverWithoutSupervisionEnrolmentOrAManagingProfile) {
    const Value supervisedEnrolled(Dictionary{{profiles::kCloudConfigurationIsSupervisedKey, true},
                                              {profiles::kCloudConfigurationConfigurationURLKey, "https://mdm.example/enrol"}});
    const Value managed(Dictionary{{std::string(profiles::kMDMManagingProfileIdentifierKey), kManager}});
    const struct {
        const char* name;
        Value details;
        Value mdm;
    } cases[] = {
        {"not supervised", Value(Dictionary{{profiles::kCloudConfigurationConfigurationURLKey, "https://mdm.example/enrol"}}), managed},
        {"not enrolled", Value(Dictionary{{profiles::kCloudConfigurationIsSupervisedKey, true}}), managed},
        {"no managing profile", supervisedEnrolled, Value(Dictionary{{std::string(profiles::kMDMManagingProfileIdentifierKey), ""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writePlist(profiles::kCloudConfigurationDetailsFilePath, c.details);
        writePlist(profiles::kMDMFilePath, c.mdm);
        install({{"com.example.setup", profiles::kRestrictionsPayloadType, {}}, {kManager, profiles::kMDMPayloadType, {}}});
        TGInstaller::considerProfilesInstalledDuringWelkoForManagement();
        EXPECT_TRUE(optionsOf("com.example.setup").empty());
    }
}

}  // namespace
}  // namespace tavrind
