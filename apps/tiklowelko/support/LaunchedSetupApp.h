#pragma once
// Tests: the setup app launched in this process as the shell would launch it (the toolkit's
// application with the app's delegate), against the registry's broker in this process (its real
// sockets) with the phone scripted, virtual time for transitions and timers.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupLink.h"
#include "platform/shell/ShellServices.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/ui/CurrentDevice.h"
#include "platform/ui/GUICApplication.h"
#include "tests/peers/phone/InProcessLink.h"
#include "tests/peers/phone/SetupScript.h"

namespace tiklowelko::testing {

class LaunchedSetupAppTest : public SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(platform::companionsetup::kSetupLinkChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::make_unique<peers::phone::SetupScript>(std::move(*phone));
        ASSERT_TRUE(phone_->peer().observeRegistry());
        platform::companion::PairedDeviceRegistry::shared().startObservingNotices();
        platform::shell::testing::resetForTesting();
        installAppBundle(englishStrings());
    }
    void TearDown() override {
        platform::ui::CurrentDevice::current().setBatteryForTesting(std::nullopt);
        phone_.reset();
        link_.reset();
        SetupAppTest::TearDown();
    }
    // The English table the app's bundle carries in these tests (property list body).
    virtual std::string englishStrings() { return {}; }

    void launch() {
        app_ = platform::ui::make<platform::ui::GUICApplication>();
        platform::ui::Application::install(app_);
        delegate_ = std::make_shared<SetupAppDelegate>();
        app_->setDelegate(delegate_);
        app_->finishLaunching();
        app_->setShellState(platform::ui::ShellState::Active);
        settle();
    }
    // Lets queued work, transitions and the flow's short delays run.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            drain();
            advance(0.5);
        }
        drain();
    }
    // Runs the main queue, moving virtual time a little, until `done` holds (the broker answers
    // on its own threads).
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain();
            advance(0.05);
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The next report of `type` the phone hears, while the app's main queue runs.
    std::optional<common::Dictionary> phoneHears(const std::string& type) {
        std::optional<common::Dictionary> report;
        // `until` may ask again after a yes: once heard, the report stays.
        until([&] {
            if (!report) report = phone_->awaitReport(type, std::chrono::milliseconds(5));
            return report.has_value();
        });
        return report;
    }
    // The registry's next notice `name` to the phone, while the app's main queue runs.
    bool phoneHearsRegistry(std::string_view name) {
        bool heard = false;
        return until([&] { return heard || (heard = phone_->peer().awaitRegistryNotice(name, std::chrono::milliseconds(5)).has_value()); });
    }
    SetupController& setup() { return *SetupController::sharedSetupController(); }
    std::vector<std::string> stackClasses() {
        std::vector<std::string> names;
        for (const auto& c : setup().navigationController()->viewControllers()) names.push_back(c->objectClass()->name());
        return names;
    }
    std::string topClass() {
        auto* top = setup().navigationController()->topViewController();
        return top ? top->objectClass()->name() : std::string();
    }
    template <class Screen>
    Screen* top() {
        return dynamic_cast<Screen*>(setup().navigationController()->topViewController());
    }
    std::vector<std::uint32_t> traces() {
        auto points = platform::telemetry::tracePoints(::getpid());
        std::vector<std::uint32_t> codes;
        if (points)
            for (const auto& p : *points) codes.push_back(p.code);
        return codes;
    }
    std::optional<common::Value> connectionValue(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(platform::companionsetup::OYCalvrenConnectionIdentifier);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }

    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::SetupScript> phone_;
    std::shared_ptr<platform::ui::Application> app_;
    std::shared_ptr<SetupAppDelegate> delegate_;
};

}  // namespace tiklowelko::testing
