#pragma once
// End-to-end tests of the setup app after pairing: a booted device whose shell runs the app, the
// paired-device broker with the phone on its far side, the UI driver to look and touch, and the
// device's clocks moved by the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/device/Device.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/ui/testing/UiClient.h"
#include "tests/peers/phone/SetupScript.h"

namespace tiklowelko::testing {

class SetupAppDeviceTest : public ::testing::Test {
protected:
    static constexpr const char* kSetupApp = "com.tamsor.tiklowelko";
    static constexpr std::chrono::seconds kWait{20};

    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-shelld", "tiklowelko"};
        options.companion = true;
        options.linkComponents = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
    }
    void TearDown() override {
        // A failure shows what the app said last.
        if (HasFailure() && !appJob().empty()) {
            const std::string log = appLogText();
            std::cerr << "The app's log ends:\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0) << "\n";
        }
        phone_.reset();
        ui_.reset();
        device_->shutdown();
    }
    // Booted on chip `chip`, the app on its first screen, the phone on the setup link.
    void bootToTheFirstScreen(std::int64_t chip) {
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        ASSERT_TRUE(device_->simulator().setProperties({{"ChipID", chip}}));
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return appIs("active"); }, kWait));
        ui_ = std::make_unique<platform::ui::testing::UiClient>(kSetupApp);
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
            << ::testing::PrintToString(stack());
        auto phone = connectPhone(peers::phone::kSetupLinkChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::make_unique<peers::phone::SetupScript>(std::move(*phone));
    }
    static common::Result<std::unique_ptr<peers::phone::PhonePeer>> connectPhone(const std::string& channel) {
        return peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", channel);
    }
    // The phone pushes `type`; the screen `screen` ends the stack.
    void phonePushes(std::uint64_t type, const std::string& screen) {
        ASSERT_THAT(phone_->push(type), platform::testkit::Succeeded());
        ASSERT_TRUE(topIs(screen)) << ::testing::PrintToString(stack());
    }
    bool topIs(const std::string& screen) {
        return platform::testkit::waitUntil([&] { return !stack().empty() && stack().back() == screen; }, kWait);
    }
    bool appIs(const std::string& state) {
        auto list = platform::shell::ShellControl::list();
        const common::Value* apps = list ? list->find("Apps") : nullptr;
        if (apps && apps->array())
            for (const auto& app : *apps->array())
                if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == kSetupApp)
                    return app.stringAt("State") && *app.stringAt("State") == state;
        return false;
    }
    // The job the shell runs the app as; "" when it runs none.
    static std::string appJob() {
        auto list = platform::shell::ShellControl::list();
        const common::Value* apps = list ? list->find("Apps") : nullptr;
        if (apps && apps->array())
            for (const auto& app : *apps->array())
                if (app.stringAt("BundleIdentifier") && *app.stringAt("BundleIdentifier") == kSetupApp && app.stringAt("Job"))
                    return *app.stringAt("Job");
        return "";
    }
    // The job the shell runs the app as, once the app is active; "" before.
    std::string activeJob() { return appIs("active") ? appJob() : std::string(); }
    // How often the app asked the shell to start it again.
    static std::size_t restarts() {
        auto list = platform::shell::ShellControl::list();
        const common::Value* found = list ? list->find("Restarts") : nullptr;
        return found && found->array() ? found->array()->size() : 0;
    }
    // The app's own log (its job's output).
    std::filesystem::path appLog() const { return device_->jobLog(appJob()); }
    // What the app has logged so far; "" while the shell runs no app.
    std::string appLogText() const { return appJob().empty() ? std::string() : platform::testkit::readText(appLog()); }
    bool appRuns() { return device_->zidevectl({"list"}).output.find(kSetupApp) != std::string::npos; }
    static std::optional<common::Value> appValue(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(kSetupApp);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }
    static std::size_t dismissals() {
        auto list = platform::shell::ShellControl::list();
        const common::Value* found = list ? list->find("Dismissals") : nullptr;
        return found && found->array() ? found->array()->size() : 0;
    }
    // The registry's unpair requests as its state dump lists them.
    static common::Array unpairs() {
        auto state = common::plist::readFile(common::fs::hostPath(platform::companion::kRegistryStatePath));
        const common::Value* list = state ? state->find("Unpairs") : nullptr;
        return list && list->array() ? *list->array() : common::Array{};
    }
    std::vector<std::string> stack() {
        auto tree = ui_->tree();
        return tree ? platform::ui::testing::navigationStack(*tree) : std::vector<std::string>{};
    }
    // Every node of `tree` (its windows, then their views depth first) that `match` accepts.
    static void collect(const common::Value& tree, const std::function<bool(const common::Value&)>& match, std::vector<common::Value>& out) {
        if (match(tree)) out.push_back(tree);
        for (const char* key : {"Windows", "Children"})
            if (const common::Value* children = tree.find(key); children && children->array())
                for (const auto& child : *children->array()) collect(child, match, out);
    }
    bool shows(const std::string& text) {
        auto tree = ui_->tree();
        std::vector<common::Value> found;
        if (tree) collect(*tree, [&](const common::Value& n) { return n.stringAt("Text") && n.stringAt("Text")->find(text) != std::string::npos; }, found);
        return !found.empty();
    }
    // Moves the device's clocks on in half seconds until `done` holds (at most `limit` seconds):
    // for timers armed by something the app does at its own pace.
    bool advanceUntil(const std::function<bool()>& done, double limit) {
        for (double moved = 0; moved <= limit; moved += 0.5) {
            if (done()) return true;
            if (!device_->simulator().advanceClocks(0.5)) return false;
        }
        return platform::testkit::waitUntil(done, kWait);
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<platform::ui::testing::UiClient> ui_;
    std::unique_ptr<peers::phone::SetupScript> phone_;
};

}  // namespace tiklowelko::testing
