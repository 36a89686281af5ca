#pragma once
// The setup app's test fixture: an in-process device (its profile and defaults), virtual time,
// screen variant 1, the app's once-read values forgotten around each test, and with
// $WRIST_UI_DUMP=<dir> a PNG of every screen a navigation shows.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "common/prefs/Preferences.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace tiklowelko::testing {

class SetupAppTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        time_.emplace();
        useVariant(1);
        // A PNG of every screen a navigation shows, for a person to look at.
        if (const char* dump = std::getenv("WRIST_UI_DUMP")) platform::ui::setScreenDumpFolderForTesting(dump);
    }
    void TearDown() override {
        platform::ui::setScreenDumpFolderForTesting({});
        platform::bundle::Bundle::setMainForTesting(std::nullopt);
        platform::ui::Screen::setVariantForTesting(std::nullopt);
        resetScreenMetricsForTesting();
        time_.reset();
        InProcessDeviceTest::TearDown();
    }

    void useVariant(unsigned variant) {
        platform::ui::Screen::setVariantForTesting(variant);
        resetScreenMetricsForTesting();
    }
    void setAppDefault(const char* key, common::Value value) {
        auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
        ASSERT_TRUE(prefs && prefs->setValue(key, std::move(value)));
    }
    // The app's bundle in the device root, made the main bundle, with `englishStrings` (property
    // list body) as its English table.
    void installAppBundle(const std::string& englishStrings = {}) {
        bundlePath_ = root_.path() / "Applications/Setup.app";
        writeBundleFile("Info.plist", plist("<key>CFBundleIdentifier</key><string>com.tamsor.tiklowelko</string>"
                                            "<key>CFBundleDevelopmentRegion</key><string>en</string>"));
        writeBundleFile("en.lproj/Localizable.strings", plist(englishStrings));
        auto bundle = platform::bundle::Bundle::open(bundlePath_);
        ASSERT_TRUE(bundle) << bundle.error().description();
        platform::bundle::Bundle::setMainForTesting(std::move(*bundle));
    }
    // "<name>.png" in the app's bundle (names are loaded once per process: use each once).
    void addBundleImage(const std::string& name, const platform::ui::Image& image) {
        auto png = platform::ui::pngRepresentation(image);
        ASSERT_TRUE(png);
        writeBundleFile(name + ".png", std::string(png->begin(), png->end()));
    }
    void advance(double seconds) {
        time_->advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
    }
    void drain() { time_->runUntilIdle(); }

    std::optional<platform::VirtualTime> time_;
    std::filesystem::path bundlePath_;

private:
    static std::string plist(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    }
    void writeBundleFile(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories((bundlePath_ / relative).parent_path());
        std::ofstream(bundlePath_ / relative, std::ios::binary) << content;
    }
};

}  // namespace tiklowelko::testing
