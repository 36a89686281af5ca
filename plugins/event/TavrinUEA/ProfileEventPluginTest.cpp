/*
 * Runs the plug-in in process on virtual time, with a temporary device root, an in-process device,
 * a double of the profile service and a telephony simulator around it. The installing tests cause
 * a change, let the queues run, and compare the selectors the service has received since the last
 * look. That comparison rests on newCalls() keeping a running position in the service's record, so
 * a test first calls it to discard what the install sent. The last two tests install nothing: one
 * covers the static describing functions, the other the factory, its function table and its
 * reference counts.
 */
#include "ProfileEventPlugin.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "Occurrel/LegacyPlugin.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/keybag/KeyBag.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/testing/EffectiveSettings.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/testing/ProfileServiceDouble.h"
#include "platform/profiles/RestrictionManager.h"

extern "C" void* OccurrelFactory(void* allocator, const WristPluginUuid* type);

namespace {

using namespace std::chrono_literals;
using platform::profiles::RestrictionManager;
using platform::telephony::SubscriptionContext;
using platform::telephony::TelephonySimulator;

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
WristPluginUuid uuidOf(std::string_view text) { return platform::bundle::pluginUuid(*common::Uuid::parse(text)); }

namespace profiles = platform::profiles;

class ProfileEventPluginTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, yet TearDown() still runs; resetting pointers that
    // were never filled is harmless there.
    void SetUp() override {
        auto started = platform::device::InProcessDevice::start();
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
        auto service = profiles::testing::ProfileServiceDouble::start();
        ASSERT_TRUE(service) << service.error().description();
        service_ = std::move(*service);
    }
    // What the plug-in asked the daemon since the last look: a marker call on the same
    // connection comes after every call the plug-in sent before it.
    std::vector<std::string> newCalls() {
        EXPECT_TRUE(platform::profiles::ProfileConnection::shared().callSync(profiles::kSetupAssistantDidFinish, {}));
        auto all = service_->selectors();
        // Leaves out the marker, which is the last entry, and whatever an earlier look covered.
        // With seen_ at 2 and four selectors recorded, the third alone is returned, and seen_
        // becomes 4 so that the marker is skipped next time too.
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end() - 1);
        seen_ = all.size();
        return out;
    }
    void TearDown() override {
        // The plug-in goes first because it holds a reference to the device. The simulator is
        // reached through static calls and is no member of the fixture, so its state has to be
        // reset by hand or it would reach the next test.
        plugin_.reset();
        service_.reset();
        TelephonySimulator::reset();
        device_.reset();
    }
    // Hands over the fixture's own serial queue as the main queue, which lets a test wait on it
    // with sync().
    void install() {
        plugin_ = std::make_unique<ProfileEventPlugin>(device_->device(), mainQueue_);
        plugin_->install();
    }
    // Runs work that is due now; the unlock test relies on this not carrying the clock forward to
    // the delayed notice.
    void settle() { time_.runUntilIdle(); }

    // Members are built in this order, so virtual time and the temporary root are in place before
    // the queue is made or a device starts.
    platform::VirtualTime time_;
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<platform::device::InProcessDevice> device_;
    platform::Queue mainQueue_ = platform::Queue::serial("tavrin.test.main");
    std::unique_ptr<ProfileEventPlugin> plugin_;
    std::unique_ptr<profiles::testing::ProfileServiceDouble> service_;
    // Length of the service's record at the last look, markers included.
    std::size_t seen_ = 0;
    common::log::Capture capture_;
};

TEST_F(ProfileEventPluginTest, InstallRepairsOwnershipAndAsksForTheBootTimeChecks) {
    namespace fs = std::filesystem;
    auto make = [](const char* devicePath) {
        fs::path host = common::fs::hostPath(devicePath);
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "x";
        return host;
    };
    const fs::path globals = make("/private/var/mobile/Library/Preferences/.GlobalPreferences.plist");
    const fs::path managed = make("/private/var/Managed Preferences/mobile/com.example.plist");
    const fs::path diagnostic = make("/private/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/a/log.ips");
    install();
    // The repair runs on a background queue, so ownership can be read only after its closing log
    // line.
    ASSERT_TRUE(capture_.waitFor("TGUEAfixOwnership: directories done"));
    // The parent directories are listed as well, since the repair has to cover folders and not
    // just the files in them. lstat() reads the entry itself and follows no link.
    for (const fs::path& path : {globals, managed, managed.parent_path(), diagnostic, diagnostic.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, common::fs::kMobileUid) << path;
    }
    // Comparing the whole list also rules out a carrier check or an unlock notice being sent by
    // the install.
    EXPECT_EQ(newCalls(), std::vector<std::string>{std::string(profiles::kCheckIn)});
    EXPECT_TRUE(capture_.contains("TGUEAinstall: registered for lock status change notification"));
}

TEST_F(ProfileEventPluginTest, AnUnlockWithAPasscodeRequiredIsToldOnceAfterEightTenthsOfASecond) {
    // The order of the rows matters: the locking row comes last because nothing in the loop
    // unlocks the device again, and the rows before it need their notice to find it unlocked.
    struct Case {
        const char* name;
        std::optional<bool> passcodeRequired;
        bool lockedAfter;
        bool told;
    } cases[] = {
        {"required, unlocked", true, false, true},
        {"not required", false, false, false},
        {"unset", std::nullopt, false, false},
        {"required, locked", true, true, false},
    };
    install();
    settle();
    ASSERT_TRUE(device_->device().setPasscode("1234"));
    // Discards the install's check-in so that the first row starts from an empty list.
    newCalls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passcodeRequired) {
            ASSERT_TRUE(profiles::testing::writeEffectiveBool(platform::profiles::kFeaturePasscodeRequired,
                                                                       *c.passcodeRequired));
        }
        // One lock-status notice each: the lock posts its own, the device is unlocked already.
        if (c.lockedAfter) ASSERT_TRUE(device_->device().lock());
        else device_->notifier().post(platform::keybag::kLockStatusNotification);
        // Lets the lock-status handler run first, so that its delay is counted from here and not
        // from some point after the clock has moved.
        settle();
        // The two steps bracket the 0.8 seconds: at 790 ms nothing may have been sent, at 810 ms
        // the notice must have been.
        time_.advance(790ms);
        EXPECT_TRUE(newCalls().empty());
        time_.advance(20ms);
        settle();
        EXPECT_EQ(newCalls(), c.told ? std::vector<std::string>{std::string(profiles::kNotifyDeviceUnlocked)} : std::vector<std::string>{});
    }
}

TEST_F(ProfileEventPluginTest, OnlyAReadyOrRemovedSimABundleOrADataChangeReChecksTheCarrierProfile) {
    install();
    settle();
    newCalls();
    // The capture is not cleared between rows, so each row needs a message of its own; a text
    // shared by two rows would be found from the earlier one.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool checked;
        const char* message;
    } cases[] = {
        {"ready", [] { TelephonySimulator::setSimStatus(1, "kCTSIMSupportSIMStatusReady"); }, true, "TGUEA-CT: SIM is now ready."},
        {"removed", [] { TelephonySimulator::setSimStatus(2, "kCTSIMSupportSIMStatusNotInserted"); }, true,
         "TGUEA-CT: SIM has been removed."},
        {"locked", [] { TelephonySimulator::setSimStatus(1, "kCTSIMSupportSIMStatusPINLocked"); }, false,
         "TGUEA-CT: Ignoring SIM notification with status: kCTSIMSupportSIMStatusPINLocked"},
        {"bundle", [] { TelephonySimulator::changeCarrierBundle(1); }, true, "TGUEA-CT: New carrier bundle detected."},
        {"data", [] { TelephonySimulator::setPreferredDataSlot(2); }, true, "TGUEA-CT: User data preference changed to: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // An empty block on a serial queue returns only after the blocks queued before it, so the
        // delegate call has finished before the log and the service are looked at.
        mainQueue_.sync([] {});
        EXPECT_TRUE(capture_.contains(c.message)) << capture_.dump();
        EXPECT_EQ(newCalls(), c.checked ? std::vector<std::string>{std::string(profiles::kCheckCarrierProfile)} : std::vector<std::string>{});
    }
}

TEST(ProfileEventPluginDescriptionTest, ContextsAndPreferencesDescribeThemselves) {
    // The third row takes the fallbacks together: position 3 prints as "unknown", empty strings
    // leave blanks between the commas, and an unset flag prints as UNSPECIFIED.
    struct Case {
        SubscriptionContext context;
        const char* position;
        const char* description;
    } cases[] = {
        {{1, "+15550100", "Primary", true}, "1", "[1, +15550100, Primary, YES]"},
        {{2, "+15550101", "Travel", false}, "2", "[2, +15550101, Travel, NO]"},
        {{3, "", "", std::nullopt}, "unknown", "[unknown, , , UNSPECIFIED]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileEventPlugin::positionLabelForContext(c.context), c.position);
        EXPECT_EQ(ProfileEventPlugin::descriptionForContext(c.context), c.description);
    }
}

TEST_F(ProfileEventPluginTest, TheFactoryMakesOnlyThePluginTypeAndCountsReferences) {
    const WristPluginUuid other = uuidOf("FD86416D-6164-2070-726F-70735C216EC0");
    EXPECT_EQ(OccurrelFactory(nullptr, &other), nullptr);
    // A foreign type must be turned down before an instance is made, not made and then released.
    EXPECT_FALSE(capture_.contains("TGUEAPlugin initialized."));

    const WristPluginUuid type = uuidOf(kOccurrelPluginTypeId);
    void* instance = OccurrelFactory(nullptr, &type);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(capture_.contains("Factory called"));
    const WristPluginBaseTable* table = platform::bundle::pluginTable(instance);

    // Starts out non-null, so the null check below proves that the failed query cleared it.
    void* out = instance;
    EXPECT_EQ(table->queryInterface(instance, uuidOf("12345678-0000-0000-0000-000000000000"), &out),
              static_cast<std::int32_t>(0x80000004));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(table->addRef(instance), 2u);  // the failed query added none

    for (std::string_view id : {kOccurrelInterfaceId, std::string_view("00000000-0000-0000-C000-000000000046")}) {
        ASSERT_EQ(table->queryInterface(instance, uuidOf(id), &out), 0);
        EXPECT_EQ(out, instance);
    }
    EXPECT_TRUE(capture_.contains("Querying interface"));
    // The factory gave one reference, addRef() made it two and the two successful queries four, so
    // four releases count down from 3 to 0. The instance must not be used after the last.
    for (std::uint32_t expected : {3u, 2u, 1u, 0u}) EXPECT_EQ(table->release(instance), expected);
}

}  // namespace
