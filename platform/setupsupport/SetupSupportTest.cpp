// The wrist setup support library's queries over the setup app's defaults, the registry and the
// main bundle.
#include "platform/setupsupport/SetupSupport.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/bundle/Bundle.h"
#include "tests/peers/phone/InProcessLink.h"

namespace platform::setupsupport {
namespace {

class SetupSupportTest : public ::testing::Test {
protected:
    void TearDown() override { bundle::Bundle::setMainForTesting(std::nullopt); }
    void setDone(common::Value value) {
        auto prefs = common::prefs::Preferences::forDomain(PSTikloWelkoIdentifier);
        ASSERT_TRUE(prefs && prefs->setValue(PSTikloSetupDoneKey, std::move(value)));
    }
    void write(const std::filesystem::path& path, const std::string& body) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                            << "</dict></plist>\n";
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(SetupSupportTest, OnlyABooleanTrueMeansTheSetupIsDone) {
    EXPECT_FALSE(PSTikloSetupIsDone());
    EXPECT_TRUE(PSTikloSetupAssistantWantToRun());
    const std::vector<std::pair<common::Value, bool>> cases = {
        {common::Value(true), true}, {common::Value(false), false}, {common::Value(1), false}, {common::Value("YES"), false}};
    for (const auto& [value, done] : cases) {
        setDone(value);
        EXPECT_EQ(PSTikloSetupIsDone(), done) << value.description();
        EXPECT_EQ(PSTikloSetupAssistantWantToRun(), !done);
    }
}

TEST_F(SetupSupportTest, TheRegistryWantsTheSetupAppUntilAPairingCompleted) {
    auto link = peers::phone::InProcessLink::start();
    ASSERT_TRUE(link) << link.error().description();
    auto phone = (*link)->connectPhone("com.tamsor.companionsetup.link");
    ASSERT_TRUE(phone) << phone.error().description();
    EXPECT_TRUE(OYTikloRegistryWantsWelko());
    ASSERT_TRUE((*phone)->setPairedLink(true));
    EXPECT_FALSE(OYTikloRegistryWantsWelko());
}

TEST_F(SetupSupportTest, TextInANamedLanguageComesFromItsLocalization) {
    const auto app = root_.path() / "Applications/Setup.app";
    write(app / "Info.plist", "<key>CFBundleIdentifier</key><string>com.tamsor.tiklowelko</string>"
                              "<key>CFBundleDevelopmentRegion</key><string>en</string>");
    write(app / "en.lproj/Localizable.strings", "<key>CONFIRM</key><string>Confirm</string>");
    write(app / "fr.lproj/Localizable.strings", "<key>CONFIRM</key><string>Confirmer</string>");
    EXPECT_EQ(PSLocalizedStringForLanguage("CONFIRM", "Localizable", "fr"), "CONFIRM");  // no main bundle
    auto opened = bundle::Bundle::open(app);
    ASSERT_TRUE(opened) << opened.error().description();
    bundle::Bundle::setMainForTesting(std::move(*opened));
    EXPECT_EQ(PSLocalizedStringForLanguage("CONFIRM", "Localizable", "fr"), "Confirmer");
    EXPECT_EQ(PSLocalizedStringForLanguage("CONFIRM", "Localizable", "fr-CA"), "Confirmer");
    EXPECT_EQ(PSLocalizedStringForLanguage("CONFIRM", "Localizable", "en"), "Confirm");
    EXPECT_EQ(PSLocalizedStringForLanguage("MISSING", "Localizable", "fr"), "MISSING");
}

}  // namespace
}  // namespace platform::setupsupport
