// The advertising controller and the out-of-band key manager against the registry's broker in
// this process (its real sockets), the phone scripted, the controller's one-second re-check in
// virtual time.
#include "apps/tiklowelko/pairing/AdvertisingController.h"

#include <thread>

#include <gmock/gmock.h>

#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/TelemetryReader.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklowelko {
namespace {

namespace companion = platform::companion;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kChannel = "com.tamsor.companionsetup.link";

class KeyRecorder : public OYOOBKeyObserver {
public:
    void oobKeyDidChange(const std::optional<common::Bytes>& key) override { keys.push_back(key); }
    std::vector<std::optional<common::Bytes>> keys;
};

class AdvertisingControllerTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(kChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::move(*phone);
        companion::PairedDeviceRegistry::shared().startObservingNotices();
        OYOutOfBandKeyManager::sharedManager().clear();  // the process's one manager outlives each test
        observation_ = platform::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, std::nullopt, [this](const platform::Notification& n) {
                if (n.name.rfind("OYAdvertisingController", 0) == 0) posted_.push_back(n);
            });
    }
    void TearDown() override {
        observation_.remove();
        controller_.reset();
        phone_.reset();
        link_.reset();
        SetupAppTest::TearDown();
    }

    OYAdvertisingController& controller() {
        if (!controller_) controller_ = std::make_unique<OYAdvertisingController>();
        return *controller_;
    }
    // Runs the main queue, without moving virtual time, until `done` holds.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<std::string> postedNames() {
        drain();
        std::vector<std::string> names;
        for (const auto& n : posted_) names.push_back(n.name);
        return names;
    }
    // The next advertising notice the phone heard: the mode, or "" for advertising that ended.
    std::optional<std::string> phoneHeardAdvertising() {
        auto notice = phone_->awaitRegistryNotice(companion::protocol::kAdvertisingNotice);
        if (!notice) return std::nullopt;
        auto mode = notice->userInfo.find("Mode");
        return mode == notice->userInfo.end() ? std::string() : std::string(mode->second.stringOr(""));
    }
    std::vector<std::uint32_t> traceCodes() {
        auto points = platform::telemetry::tracePoints(::getpid());
        std::vector<std::uint32_t> codes;
        if (points)
            for (const auto& p : *points)
                if (p.code >= kTraceAdvertisingRequested && p.code <= kTraceAdvertisingEnded) codes.push_back(p.code);
        return codes;
    }
    std::int64_t registryStatus() { return companion::PairedDeviceRegistry::shared().status(); }
    // Advertising out of band, and the phone pairing with the key.
    void pairedOutOfBand() {
        controller().beginAdvertising();
        ASSERT_EQ(phoneHeardAdvertising(), "OOB");
        ASSERT_TRUE(until([&] { return OYOutOfBandKeyManager::sharedManager().oobKey().has_value(); }));
        ASSERT_TRUE(phone_->pairOutOfBand(controller().advertisingName(), *OYOutOfBandKeyManager::sharedManager().oobKey()));
        ASSERT_TRUE(until([&] { return controller().pairingDevice() != nullptr; }));
    }

    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::unique_ptr<OYAdvertisingController> controller_;
    platform::NotificationCenter::Observation observation_;
    std::vector<platform::Notification> posted_;
};

TEST_F(AdvertisingControllerTest, TheNameIsFiveDigitsThenTheVersionMaterialAndSizeCharacters) {
    ASSERT_TRUE(device_->setProperties({{platform::companionsetup::kMaterialKey, 11}}));
    for (int i = 0; i < 20; ++i) {
        const std::string name = OYAdvertisingController::makeAdvertisingName();
        ASSERT_EQ(name.size(), 8u);
        EXPECT_EQ(name.substr(0, 5).find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_EQ(name.substr(5, 2), "3B") << name;
    }
    common::log::Capture capture;
    ASSERT_TRUE(device_->setProperties({{platform::companionsetup::kMaterialKey, 36}}));
    EXPECT_EQ(OYAdvertisingController::makeAdvertisingName(), "");
    EXPECT_TRUE(capture.contains("Tried to generate invalid advertising name - 336"));
}

TEST_F(AdvertisingControllerTest, OutOfBandAdvertisingStartsOnceAndAModeChangeRestartsItOnce) {
    auto keys = std::make_shared<KeyRecorder>();
    OYOutOfBandKeyManager::sharedManager().addObserver(keys);

    controller().beginAdvertising();
    controller().setSecurePairingEnabled(true);  // the first start is still pending: no second one now
    EXPECT_EQ(phoneHeardAdvertising(), "OOB");
    const std::string name = controller().advertisingName();
    EXPECT_EQ(name.size(), 8u);
    ASSERT_TRUE(until([&] { return traceCodes().size() >= 2; }));
    EXPECT_EQ(traceCodes()[0], kTraceAdvertisingRequested);
    EXPECT_EQ(traceCodes()[1], kTraceAdvertisingBegan);
    ASSERT_TRUE(until([&] { return !keys->keys.empty(); }));
    EXPECT_TRUE(keys->keys.front() && keys->keys.front()->size() == companion::kOOBKeyLength);

    // Once the registry has answered, the re-check a second later (or the registry's status
    // notice, when it comes after the answer) restarts the advertising once, in passcode mode.
    advance(1);
    EXPECT_EQ(phoneHeardAdvertising(), "Passcode");
    ASSERT_TRUE(until([&] { return traceCodes().size() == 4; }));
    EXPECT_THAT(traceCodes(), ElementsAre(kTraceAdvertisingRequested, kTraceAdvertisingBegan, kTraceAdvertisingRequested,
                                          kTraceAdvertisingBegan));
    advance(1);
    advance(5);
    EXPECT_EQ(traceCodes().size(), 4u);  // the mode now matches: no further restart
    ASSERT_TRUE(until([&] { return keys->keys.size() >= 2 && !keys->keys.back(); }));  // passcode pairing has no key
    EXPECT_EQ(OYOutOfBandKeyManager::sharedManager().oobKey(), std::nullopt);
    EXPECT_EQ(controller().advertisingName(), name);  // made once
    EXPECT_THAT(postedNames(), ElementsAre(OYAdvertisingControllerGeneratedName));

    controller().endAdvertising();
    EXPECT_EQ(phoneHeardAdvertising(), "");
    EXPECT_TRUE(until([&] { return traceCodes().size() == 5; }));
    EXPECT_EQ(traceCodes().back(), kTraceAdvertisingEnded);
    EXPECT_EQ(registryStatus(), companion::kRegistryStatusIdle);
    OYOutOfBandKeyManager::sharedManager().removeObserver(keys.get());
}

TEST_F(AdvertisingControllerTest, APairingBegunPostsOnceAndLeavesAdvertisingAloneUntilUnpairingEnds) {
    controller().beginAdvertising();
    ASSERT_EQ(phoneHeardAdvertising(), "OOB");
    ASSERT_TRUE(until([&] { return OYOutOfBandKeyManager::sharedManager().oobKey().has_value(); }));
    ASSERT_TRUE(phone_->pairOutOfBand(controller().advertisingName(), *OYOutOfBandKeyManager::sharedManager().oobKey()));
    ASSERT_TRUE(until([&] { return controller().pairingDevice() != nullptr; }));
    EXPECT_TRUE(controller().disabledUntilTikloRegistryReset());
    EXPECT_THAT(postedNames(), ElementsAre(OYAdvertisingControllerGeneratedName));
    ASSERT_TRUE(phone_->announcePairing());
    ASSERT_TRUE(until([&] { return postedNames().size() == 2; }));
    ASSERT_TRUE(platform::notify::post(companion::kRegistryBeginningToPairNotification));
    drain();
    EXPECT_THAT(postedNames(), ElementsAre(OYAdvertisingControllerGeneratedName, OYAdvertisingControllerPairingStarted));

    controller().setSecurePairingEnabled(true);  // disabled: nothing restarts
    advance(2);
    EXPECT_EQ(traceCodes().size(), 2u);

    // The phone gives up: the failure is broadcast with the registry's details.
    ASSERT_TRUE(phone_->failPairing(companion::kRegistryErrorTimedOut));
    ASSERT_TRUE(until([&] { return postedNames().size() == 3; }));
    const auto& failed = posted_.back();
    EXPECT_EQ(failed.name, OYAdvertisingControllerPairingFailed);
    EXPECT_EQ(failed.object, controller_.get());
    EXPECT_NE(failed.details.find(companion::YEPairedDeviceRegistryErrorKey), nullptr);
    EXPECT_TRUE(controller().pairingFailed());
    EXPECT_TRUE(controller().unpairingInProgress());

    // The registry removes the pairing and goes idle: unpairing finished, the flags cleared.
    ASSERT_TRUE(phone_->setRegistryStatus(companion::kRegistryStatusIdle));
    ASSERT_TRUE(until([&] { return postedNames().size() == 4; }));
    EXPECT_EQ(posted_.back().name, OYAdvertisingControllerUnpairingFinished);
    EXPECT_FALSE(controller().pairingFailed());
    EXPECT_FALSE(controller().disabledUntilTikloRegistryReset());
    EXPECT_EQ(controller().pairingDevice(), nullptr);
}

TEST_F(AdvertisingControllerTest, RemovingAPairingWhileDisabledClearsTheKeyAndPostsTheDevice) {
    auto keys = std::make_shared<KeyRecorder>();
    OYOutOfBandKeyManager::sharedManager().addObserver(keys);
    ASSERT_NO_FATAL_FAILURE(pairedOutOfBand());
    const auto device = controller().pairingDevice();
    keys->keys.clear();

    ASSERT_TRUE(phone_->setRegistryStatus(companion::kRegistryStatusRemoving));
    ASSERT_TRUE(until([&] { return controller().unpairingInProgress(); }));
    ASSERT_TRUE(until([&] { return !postedNames().empty() && posted_.back().name == OYAdvertisingControllerUnpairingStarted; }));
    const common::Value* posted = posted_.back().details.find(companion::YEPairedDeviceRegistryDevice);
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(platform::runtime::objectIn(*posted), device);
    ASSERT_FALSE(keys->keys.empty());
    EXPECT_EQ(keys->keys.back(), std::nullopt);
    EXPECT_EQ(OYOutOfBandKeyManager::sharedManager().oobKey(), std::nullopt);
    OYOutOfBandKeyManager::sharedManager().removeObserver(keys.get());
}

// The phone unpairs at once: the registry is idle again before the wrist handles the notices of
// the removal, which still starts and ends, clearing what waited for it.
TEST_F(AdvertisingControllerTest, ARemovalOverBeforeItsNoticesAreHandledStillStartsAndEnds) {
    ASSERT_NO_FATAL_FAILURE(pairedOutOfBand());
    ASSERT_TRUE(controller().disabledUntilTikloRegistryReset());
    drain();
    posted_.clear();
    ASSERT_TRUE(phone_->unpairFromPhone());
    ASSERT_EQ(registryStatus(), companion::kRegistryStatusIdle);
    ASSERT_TRUE(until([&] { return !postedNames().empty() && posted_.back().name == OYAdvertisingControllerUnpairingFinished; }))
        << ::testing::PrintToString(postedNames());
    EXPECT_THAT(postedNames(), ElementsAre(OYAdvertisingControllerUnpairingStarted, OYAdvertisingControllerUnpairingFinished));
    EXPECT_FALSE(controller().disabledUntilTikloRegistryReset());
}

TEST_F(AdvertisingControllerTest, AControllerMadeWhileAPairingIsRemovedStartsDisabled) {
    ASSERT_TRUE(phone_->setRegistryStatus(companion::kRegistryStatusRemoving));
    ASSERT_TRUE(until([&] { return registryStatus() == companion::kRegistryStatusRemoving; }));
    EXPECT_TRUE(controller().disabledUntilTikloRegistryReset());
    EXPECT_TRUE(controller().unpairingInProgress());
    controller().beginAdvertising();
    EXPECT_THAT(postedNames(), ElementsAre(OYAdvertisingControllerUnpairingStarted));
    EXPECT_TRUE(traceCodes().empty());
    EXPECT_THAT(controller().description(), HasSubstr("enabled=(YES) oob=(YES)"));
}

TEST_F(AdvertisingControllerTest, AnInvalidNameIsNotAdvertised) {
    ASSERT_TRUE(device_->setProperties({{platform::companionsetup::kInternalSizeKey, 40}}));
    common::log::Capture capture;
    controller().beginAdvertising();
    drain();
    EXPECT_EQ(controller().advertisingName(), "");
    EXPECT_TRUE(traceCodes().empty());
    EXPECT_EQ(registryStatus(), companion::kRegistryStatusIdle);
    EXPECT_TRUE(capture.contains("No advertising name: not advertising"));
}

TEST_F(AdvertisingControllerTest, TheKeyManagerTellsLiveObserversAndNeverLogsTheKey) {
    OYOutOfBandKeyManager manager;
    auto first = std::make_shared<KeyRecorder>();
    auto second = std::make_shared<KeyRecorder>();
    manager.addObserver(first);
    manager.addObserver(second);
    manager.addObserver(first);  // once only
    second.reset();              // freed without removing itself

    common::log::Capture capture;
    const common::Bytes key{0xAB, 0xCD, 0xEF, 0x12};
    platform::NotificationCenter::defaultCenter().post(companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange, nullptr,
                                                       common::Dictionary{{companion::YEPairedDeviceRegistryOOBKeyKey, key}});
    manager.clear();
    platform::NotificationCenter::defaultCenter().post(companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange, nullptr,
                                                       common::Dictionary{{companion::YEPairedDeviceRegistryOOBKeyKey, key}});
    platform::NotificationCenter::defaultCenter().post(companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange);
    EXPECT_THAT(first->keys, ElementsAre(std::optional(key), std::nullopt, std::optional(key), std::nullopt));
    EXPECT_EQ(manager.oobKey(), std::nullopt);
    EXPECT_TRUE(capture.contains("Clearing OOB key!"));
    EXPECT_TRUE(capture.contains("a key of 4 bytes"));
    EXPECT_FALSE(capture.contains("ABCDEF"));
    EXPECT_FALSE(capture.contains("abcdef"));
}

}  // namespace
}  // namespace tiklowelko
