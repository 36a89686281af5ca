// Small payloads installed through the daemon as a client installs them: managed preference
// domains, the home-screen layout, web clips and fonts, each taken away again with its profile.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/ManagedDomains.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/fonts/testing/FontCollection.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/shell/WebClips.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

class TavrindSmallPayloadsTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller();
    }
    std::optional<Value> stubPayloadValue(const std::string& identifier, const std::string& uuid, const std::string& key) const {
        auto profile = installedStub(identifier);
        if (!profile) return std::nullopt;
        for (const auto& p : profile->payloads())
            if (p.uuid == uuid && p.content.count(key)) return p.content.at(key);
        return std::nullopt;
    }
    bool exists(const std::string& devicePath) const { return std::filesystem::exists(device_->host(devicePath)); }
};

TEST_F(TavrindSmallPayloadsTest, DefaultsLayoutAndWebClipInstallAndGoWithTheirProfile) {
    const Dictionary defaults{{"PayloadContent", Value(Array{Value(Dictionary{{"DefaultsDomainName", "com.example.managed"},
                                                                             {"DefaultsData", Value(Dictionary{{"Answer", 42}, {"Password", "hunter2"}})}})})}};
    const Dictionary layout{{"Layout", Value(Dictionary{{"Dock", Value(Array{Value("com.example.app")})}})}};
    const Dictionary clip{{"URL", "https://example.com/"}, {"Label", "Example"}, {"FullScreen", true}};
    ASSERT_TRUE(common::prefs::writeManagedDomain("com.example.managed", {{"Kept", "yes"}, {"Answer", 1}}));
    ASSERT_EQ(installProfile("com.example.small",
                             {Value(payloadDictionary(profiles::kDefaultsPayloadType, "D-1", defaults)),
                              Value(payloadDictionary(profiles::kHomeScreenLayoutPayloadType, "L-1", layout)),
                              Value(payloadDictionary(profiles::kWebClipPayloadType, "W-1", clip))}),
              installed("com.example.small"));

    // The payload's values win over the domain's, which keeps its others; a key named like a
    // secret is written too, and the stub keeps no copy of its value.
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.managed"), (Dictionary{{"Kept", "yes"}, {"Answer", 42}, {"Password", "hunter2"}}));
    EXPECT_EQ(text(stubFile("com.example.small")).find("hunter2"), std::string::npos);
    auto written = common::plist::readFile(device_->host(profiles::kSystemHomeScreenLayoutFilePath));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, layout.at("Layout"));
    // The clip is on the home screen under the identifier the stored payload keeps.
    const auto shown = platform::shell::homeScreenWebClips();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(stubPayloadValue("com.example.small", "W-1", "TGSavedIdentifier"), Value(shown[0]));
    const auto clips = platform::shell::WebClip::webClips();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].pageURL(), "https://example.com/");
    EXPECT_TRUE(clips[0].fullScreen());

    // A second layout for the system is refused before anything of its profile is installed.
    const Value second = installProfile("com.example.second-layout",
                                        {Value(payloadDictionary(profiles::kDefaultsPayloadType, "D-2",
                                                         {{"PayloadContent", Value(Array{Value(Dictionary{
                                                                                 {"DefaultsDomainName", "com.example.other"},
                                                                                 {"DefaultsData", Value(Dictionary{{"X", 1}})}})})}})),
                                         Value(payloadDictionary(profiles::kHomeScreenLayoutPayloadType, "L-2", layout))});
    EXPECT_EQ(errorChain(second), (std::vector<std::int64_t>{4001, 4028})) << json(second);
    EXPECT_FALSE(common::prefs::managedDomainValues("com.example.other"));

    // A domain that is no single name fails the payload and writes nothing.
    const Value climbing = installProfile("com.example.climbing", {Value(payloadDictionary(profiles::kDefaultsPayloadType, "D-3",
                                                                                   {{"PayloadContent", Value(Array{Value(Dictionary{
                                                                                         {"DefaultsDomainName", "../x"},
                                                                                         {"DefaultsData", Value(Dictionary{{"X", 1}})}})})}}))});
    EXPECT_EQ(errorChain(climbing).back(), 10000) << json(climbing);
    EXPECT_FALSE(exists("/private/var/Managed Preferences/x.plist"));

    removeProfile("com.example.small");
    EXPECT_EQ(common::prefs::managedDomainValues("com.example.managed"), (Dictionary{{"Kept", "yes"}}));
    EXPECT_FALSE(exists(profiles::kSystemHomeScreenLayoutFilePath));
    EXPECT_TRUE(platform::shell::homeScreenWebClips().empty());
    EXPECT_TRUE(platform::shell::WebClip::webClips().empty());
}

// A profile refused after its payloads went in (its stub cannot be written) takes them out again:
// neither its web clip nor its restrictions stay.
TEST_F(TavrindSmallPayloadsTest, AProfileRefusedAfterItsPayloadsWentInLeavesNeitherThemNorItsRestrictions) {
    std::filesystem::create_directories(stubFile("com.example.unwritable"));
    const Dictionary clip{{"URL", "https://example.com/"}, {"Label", "Example"}};
    const Dictionary cameraOff{{std::string(profiles::kRestrictedBoolKey),
                                Value(Dictionary{{std::string(profiles::kFeatureCameraAllowed), Value(Dictionary{{"value", false}})}})}};
    const Value got = installProfile("com.example.unwritable", {Value(payloadDictionary(profiles::kWebClipPayloadType, "W-1", clip)),
                                                                Value(payloadDictionary(profiles::kRestrictionsPayloadType, "R-1", cameraOff))});
    const auto chain = errorChain(got);
    ASSERT_GE(chain.size(), 2u) << json(got);
    EXPECT_EQ(chain[0], 4001);
    EXPECT_EQ(chain[1], 4001);
    EXPECT_TRUE(platform::shell::WebClip::webClips().empty());
    EXPECT_TRUE(platform::shell::homeScreenWebClips().empty());
    EXPECT_NE(profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeatureCameraAllowed),
              profiles::RestrictionManager::kNo);
    EXPECT_TRUE(profiles::Manifest::shared().allInstalledProfileIdentifiers().empty());
    // Its handler was unstaged before its payloads were removed.
    const std::string log = daemonLog();
    const auto unstaged = log.find("Unstaging profile “com.example.unwritable”...");
    const auto removed = log.find("Profile “com.example.unwritable” being removed.");
    ASSERT_NE(unstaged, std::string::npos) << log;
    ASSERT_NE(removed, std::string::npos) << log;
    EXPECT_LT(unstaged, removed);
}

TEST_F(TavrindSmallPayloadsTest, AFontRegistersOnceForTwoProfilesAndGoesWithTheLast) {
    auto sans = common::fs::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    auto bold = common::fs::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    ASSERT_TRUE(sans && bold);
    const Value font(payloadDictionary(profiles::kFontPayloadType, "F-1", {{"Font", Value(*sans)}}));
    ASSERT_EQ(installProfile("com.example.font-a", {font}), installed("com.example.font-a"));
    const auto registered = platform::fonts::registeredFontPaths();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_TRUE(exists(registered[0]));
    EXPECT_EQ(stubPayloadValue("com.example.font-a", "F-1", "TGFontName"), Value("DejaVu Sans"));
    EXPECT_EQ(stubPayloadValue("com.example.font-a", "F-1", "TGPersistentURL"), Value(registered[0]));
    ASSERT_EQ(installProfile("com.example.font-b", {font}), installed("com.example.font-b"));
    EXPECT_EQ(platform::fonts::registeredFontPaths(), registered);

    // A collection is refused and leaves no file behind, in the fonts or the temporary folder.
    const auto fontsBefore = std::distance(std::filesystem::directory_iterator(device_->host(platform::fonts::kFontsDirectory)), {});
    const auto tmpBefore = std::distance(std::filesystem::directory_iterator(device_->host("/private/var/tmp")), {});
    const Value collection = installProfile(
        "com.example.font-c", {Value(payloadDictionary(profiles::kFontPayloadType, "F-3", {{"Font", Value(platform::fonts::testing::fontCollection({*sans, *bold}))}}))});
    EXPECT_EQ(errorChain(collection).back(), 35002) << json(collection);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device_->host(platform::fonts::kFontsDirectory)), {}), fontsBefore);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device_->host("/private/var/tmp")), {}), tmpBefore);
    const Value garbage = installProfile("com.example.font-d", {Value(payloadDictionary(profiles::kFontPayloadType, "F-4", {{"Font", Value(common::Bytes{1, 2, 3})}}))});
    EXPECT_EQ(errorChain(garbage).back(), 35000) << json(garbage);

    removeProfile("com.example.font-a");
    EXPECT_EQ(platform::fonts::registeredFontPaths(), registered);
    EXPECT_TRUE(exists(registered[0]));
    removeProfile("com.example.font-b");
    EXPECT_TRUE(platform::fonts::registeredFontPaths().empty());
    EXPECT_FALSE(exists(registered[0]));
}

}  // namespace
}  // namespace tavrind::testing
