// The paired-device registry's pairing side as the setup app and the phone meet it: the broker
// in this process on its real sockets, the phone scripted, the wrist's registry client posting
// its notices on this process's main queue.
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/companion/CompanionProtocol.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"
#include "tests/peers/phone/InProcessLink.h"

namespace peers::phone {
namespace {

namespace companion = platform::companion;
using companion::PairedDeviceRegistry;
using companion::RegistryDevice;

constexpr const char* kChannel = "com.tamsor.companionsetup.link";

// Puts a broker, a scripted phone and a notice collector around each test. Notices pile up in
// heard_ while the main run loop turns, which happens inside hear(), heardNames() and the tests'
// own wait loops. A test therefore acts, then hears what it expects by name.
class PairingRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the brokers bind their sockets inside this device root.
        ASSERT_TRUE(common::fs::createSkeleton(root_.path()));
        auto link = InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(kChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::move(*phone);
        observation_ = platform::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, std::nullopt, [this](const platform::Notification& n) {
                // rfind from position 0 matches a prefix; notices from elsewhere in the process
                // are left out, so an empty heard_ means no registry notices.
                if (n.name.rfind("com.tamsor.registry.", 0) == 0) heard_.push_back(n);
            });
    }
    void TearDown() override {
        // The observer captures this fixture, so it is removed before anything else is taken down.
        // The phone then goes before the link it is connected to.
        observation_.remove();
        phone_.reset();
        link_.reset();
    }

    // Runs the main queue until a notice named `name` has been heard (and takes it).
    std::optional<platform::Notification> hear(const std::string& name) {
        // Twenty seconds bounds a failure; a notice that arrives is returned within about one 5 ms
        // turn of the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Looks before running the loop, so a notice collected earlier is returned at once.
            // The oldest of that name is taken and the others stay, which lets tests ask in a
            // different order from arrival.
            for (auto it = heard_.begin(); it != heard_.end(); ++it)
                if (it->name == name) {
                    platform::Notification n = *it;
                    heard_.erase(it);
                    return n;
                }
            platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    // Gives late notices 50 ms to arrive, then lists what is waiting without taking it. A later
    // hear() can still find the same notices.
    std::vector<std::string> heardNames() {
        platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
        std::vector<std::string> names;
        for (const auto& n : heard_) names.push_back(n.name);
        return names;
    }
    // Null both when the notice carries no device and when the object in it is of another type.
    static std::shared_ptr<RegistryDevice> deviceIn(const platform::Notification& n) {
        const common::Value* device = n.details.find(companion::YEPairedDeviceRegistryDevice);
        return device ? std::dynamic_pointer_cast<RegistryDevice>(platform::runtime::objectIn(*device)) : nullptr;
    }
    // An absent error and one that cannot be decoded both give nullopt, so comparing with an
    // expected code fails in either case.
    std::optional<std::int64_t> errorCodeIn(const platform::Notification& n) {
        const common::Value* error = n.details.find(companion::YEPairedDeviceRegistryErrorKey);
        auto decoded = error ? common::Error::fromValue(*error) : std::nullopt;
        return decoded ? std::optional<std::int64_t>(decoded->code()) : std::nullopt;
    }
    // Starts out-of-band advertising and returns the key from the notice. It also takes the key,
    // status and compatibility notices, so a caller that hears one of these names later gets a new
    // one.
    common::Bytes advertiseOutOfBand(const std::string& name) {
        // The outer optional tells whether the callback ran, the inner one whether it was given an
        // error.
        std::optional<std::optional<common::Error>> began;
        PairedDeviceRegistry::shared().braskOOBAdvertiseAndPair(name, [&](std::optional<common::Error> e) { began = e; });
        auto key = hear(companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange);
        EXPECT_TRUE(key);
        EXPECT_TRUE(hear(companion::YEPairedDeviceRegistryStatusDidChange));
        auto compatibility = hear(companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification);
        EXPECT_TRUE(compatibility);
        if (compatibility) {
            EXPECT_EQ(compatibility->details.int64At(companion::YEPairedDeviceRegistryCompatibilityStateKey),
                      companion::kCompatibilityCheck);
        }
        // Passes when the callback ran and reported no error; an outer optional still empty means
        // it has not answered.
        EXPECT_TRUE(began.has_value() && !began->has_value());
        // A missing notice or key gives empty bytes, which the caller's length check then reports.
        const common::Value* bytes = key ? key->details.find(companion::YEPairedDeviceRegistryOOBKeyKey) : nullptr;
        return bytes && bytes->data() ? *bytes->data() : common::Bytes{};
    }

    // Declared first and so destroyed last, after the link and phone that use this root.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<InProcessLink> link_;
    std::unique_ptr<PhonePeer> phone_;
    platform::NotificationCenter::Observation observation_;
    std::vector<platform::Notification> heard_;
    PairedDeviceRegistry& registry_ = PairedDeviceRegistry::shared();
};

// Walks one out-of-band pairing from idle to paired, checking at each stage what the wrist's
// client, the phone and the state file show.
TEST_F(PairingRegistryTest, OutOfBandPairingNeedsTheNameAndKeyThePatternCarries) {
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusIdle);
    EXPECT_EQ(registry_.compatibilityState(), companion::kCompatibilityInvalid);
    const common::Bytes key = advertiseOutOfBand("12345000");
    EXPECT_EQ(key.size(), companion::kOOBKeyLength);
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusAdvertising);
    EXPECT_EQ(registry_.compatibilityState(), companion::kCompatibilityCheck);
    auto advertising = phone_->awaitRegistryNotice(companion::protocol::kAdvertisingNotice);
    ASSERT_TRUE(advertising);
    EXPECT_EQ(advertising->userInfo.at("Name"), common::Value("12345000"));
    EXPECT_EQ(advertising->userInfo.at("Mode"), common::Value("OOB"));
    EXPECT_FALSE(advertising->userInfo.contains("Key"));  // the phone reads the key off the screen

    // Flipping one bit makes a key of the right length that differs in a single place.
    common::Bytes wrongKey = key;
    wrongKey[0] ^= 1;
    // Each attempt has one part wrong and the other right, so neither the name nor the key is
    // enough alone.
    EXPECT_FALSE(phone_->pairOutOfBand("12345000", wrongKey));
    EXPECT_FALSE(phone_->pairOutOfBand("12345001", key));
    // The refusals must be silent on the wrist. This works because advertiseOutOfBand() already
    // took the notices of advertising.
    EXPECT_TRUE(heardNames().empty());

    // The handler shares ownership of the counter, so a call that comes after the test body has
    // ended still writes to live memory.
    auto beginning = std::make_shared<int>(0);
    auto registration = platform::notify::registerHandler(companion::kRegistryBeginningToPairNotification,
                                                          platform::Queue::main(), [beginning] { ++*beginning; });
    ASSERT_TRUE(registration);
    ASSERT_TRUE(phone_->pairOutOfBand("12345000", key));
    // hear() picks by name, so these two lines show that both notices came, not which was first.
    auto request = hear(companion::YEPairedDeviceRegistryDeviceDidReceiveBTPairingRequestNotification);
    auto begun = hear(companion::YEPairedDeviceRegistryDeviceDidBeginPairingNotification);
    ASSERT_TRUE(request && begun);
    auto phoneDevice = deviceIn(*begun);
    ASSERT_TRUE(phoneDevice);
    EXPECT_EQ(deviceIn(*request), phoneDevice);  // one object per device
    EXPECT_FALSE(phoneDevice->valueForProperty(companion::YEDevicePropertyIsPaired));
    // Announced after the handler is registered; the handler runs on the main queue, so the loop
    // below has to turn that queue for the count to change.
    ASSERT_TRUE(phone_->announcePairing());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (*beginning == 0 && std::chrono::steady_clock::now() < deadline)
        platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    EXPECT_EQ(*beginning, 1);

    // Exchanging the key has not paired the devices: the link counts as paired once the wrist says
    // to continue.
    EXPECT_FALSE(registry_.hasPairedLink());
    registry_.notifyPairingShouldContinue();
    auto paired = hear(companion::YEPairedDeviceRegistryDeviceDidPairNotification);
    ASSERT_TRUE(paired);
    EXPECT_EQ(deviceIn(*paired), phoneDevice);
    // This is the object received when pairing began, so a device held by a caller is seen to
    // change in place.
    EXPECT_EQ(phoneDevice->valueForProperty(companion::YEDevicePropertyIsPaired), common::Value(true));
    EXPECT_TRUE(registry_.hasPairedLink());
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusPaired);
    EXPECT_TRUE(phone_->awaitRegistryNotice(companion::protocol::kPairingContinuedNotice));
    const auto devices = registry_.getDevices();
    ASSERT_EQ(devices.size(), 1u);
    // The list holds the same object too, not an equal copy.
    EXPECT_EQ(devices[0], phoneDevice);

    // The state is written down, without the key.
    auto state = common::plist::readFile(common::fs::hostPath(companion::kRegistryStatePath));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->int64At("Status"), companion::kRegistryStatusPaired);
    const auto text = common::fs::readFile(common::fs::hostPath(companion::kRegistryStatePath));
    // Writes the key as lower-case hex, high half of the byte first: 0xA7 becomes a7.
    const std::string hexKey = [&] {
        std::string out;
        for (std::uint8_t b : key) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    }();
    // Looks for the first 16 digits, eight bytes of the key, so a shortened copy in the file would
    // be found as well.
    EXPECT_EQ(std::string(text->begin(), text->end()).find(hexKey.substr(0, 16)), std::string::npos);
}

// Covers three rounds: the wrist confirming what it showed, a wrong entry that ends the attempt,
// and a new attempt that succeeds.
TEST_F(PairingRegistryTest, PasscodePairingCompletesOnlyWithThePasscodeShown) {
    std::optional<common::Error> failure;
    registry_.braskPasscodeAdvertiseAndPair("12345000", [&](std::optional<common::Error> e) { failure = e; });
    ASSERT_TRUE(hear(companion::YEPairedDeviceRegistryStatusDidChange));
    EXPECT_FALSE(failure);
    // Fixes the next passcode so the test can tell the right number from one beside it.
    ASSERT_TRUE(phone_->setNextPasscode(4271));
    ASSERT_TRUE(phone_->requestPasscode());
    auto needs = hear(companion::YEPairedDeviceRegistryDeviceNeedsPasscode);
    ASSERT_TRUE(needs);
    EXPECT_EQ(needs->details.int64At(companion::YEPairedDeviceRegistryPasscodeKey), 4271);
    auto device = deviceIn(*needs);
    ASSERT_TRUE(device);

    registry_.notifyPasscode(4272, device);  // not what was asked: no confirmation
    registry_.notifyPasscode(4271, device);
    auto shown = phone_->awaitRegistryNotice(companion::protocol::kPasscodeShownNotice);
    ASSERT_TRUE(shown);
    // One notice was taken above; a second within 100 ms would mean that the call with 4272 was
    // confirmed too.
    EXPECT_FALSE(phone_->awaitRegistryNotice(companion::protocol::kPasscodeShownNotice, std::chrono::milliseconds(100)));

    // A wrong entry fails the pairing and clears it away.
    EXPECT_FALSE(phone_->enterPasscode(4272));
    auto failed = hear(companion::YEPairedDeviceRegistryDeviceDidFailToPairNotification);
    ASSERT_TRUE(failed);
    EXPECT_EQ(errorCodeIn(*failed), companion::kRegistryErrorWrongPasscode);
    // The status notice from advertising was taken at the start, so this one belongs to the
    // failure. It carries the passing Removing status, while the registry itself reads idle by the
    // next check.
    auto removing = hear(companion::YEPairedDeviceRegistryStatusDidChange);
    ASSERT_TRUE(removing);
    EXPECT_EQ(removing->details.int64At(companion::YEPairedDeviceRegistryStatusKey), companion::kRegistryStatusRemoving);
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusIdle);
    // Even the right passcode is refused now, which shows that the failed attempt was dropped and
    // not left open for another guess.
    EXPECT_FALSE(phone_->enterPasscode(4271));  // nothing is pending any more

    // Advertising again: a fresh, random six-digit passcode, and the right one pairs.
    registry_.braskPasscodeAdvertiseAndPair("12345000", [](std::optional<common::Error>) {});
    // No passcode is set this time, so the number has to be read from the notice.
    ASSERT_TRUE(phone_->requestPasscode());
    auto again = hear(companion::YEPairedDeviceRegistryDeviceNeedsPasscode);
    ASSERT_TRUE(again);
    const std::int64_t passcode = *again->details.int64At(companion::YEPairedDeviceRegistryPasscodeKey);
    // The range is 0 to 999999; small numbers such as the 4271 used earlier are valid.
    EXPECT_GE(passcode, 0);
    EXPECT_LT(passcode, 1000000);
    ASSERT_TRUE(phone_->enterPasscode(passcode));
    EXPECT_TRUE(hear(companion::YEPairedDeviceRegistryDeviceDidBeginPairingNotification));
}

// Takes an abort in the middle of pairing first, then an unpairing, then an unpairing that has to
// fail.
TEST_F(PairingRegistryTest, AbortsFailAPairingUnderWayAndUnpairingClearsEverything) {
    const common::Bytes key = advertiseOutOfBand("12345000");
    ASSERT_TRUE(phone_->pairOutOfBand("12345000", key));
    ASSERT_TRUE(hear(companion::YEPairedDeviceRegistryDeviceDidBeginPairingNotification));
    // The reason is free text as far as this test goes: the same string is expected in the phone's
    // notice below.
    registry_.abortPairing("PairingTimeout");
    auto failed = hear(companion::YEPairedDeviceRegistryDeviceDidFailToPairNotification);
    ASSERT_TRUE(failed);
    EXPECT_EQ(errorCodeIn(*failed), companion::kRegistryErrorAborted);
    // advertiseOutOfBand() took the notice that brought the key, so this is a second one. Having
    // no key in it is how clearing is told.
    auto cleared = hear(companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->details.contains(companion::YEPairedDeviceRegistryOOBKeyKey));
    auto aborted = phone_->awaitRegistryNotice(companion::protocol::kPairingAbortedNotice);
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->userInfo.at("Reason"), common::Value("PairingTimeout"));
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusIdle);

    // Adds a device from the phone's side, so there is something to unpair without a full pairing.
    ASSERT_TRUE(phone_->addRegistryDevice("Old phone", true));
    // Exactly one device also shows that the aborted pairing left none behind.
    ASSERT_EQ(registry_.getDevices().size(), 1u);
    std::optional<std::optional<common::Error>> began;
    // A null device names none in particular; the list is expected to be empty afterwards.
    registry_.unpair(nullptr, {{companion::kUnpairFromSetupOption, true}}, [&](std::optional<common::Error> e) { began = e; });
    ASSERT_TRUE(hear(companion::YEPairedDeviceRegistryDeviceDidUnpairNotification));
    EXPECT_TRUE(began.has_value() && !began->has_value());
    EXPECT_TRUE(registry_.getDevices().empty());
    auto unpaired = phone_->awaitRegistryNotice(companion::protocol::kUnpairedNotice);
    ASSERT_TRUE(unpaired);

    // A device the registry does not know fails, so the caller can try again without one.
    auto stranger = std::make_shared<RegistryDevice>("no-such-device", common::Dictionary{});
    // Cleared so that the loop below waits for this call's answer and does not stop on the one
    // before.
    began.reset();
    registry_.unpair(stranger, {}, [&](std::optional<common::Error> e) { began = e; });
    while (!began) platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    // The inner optional is set, so the callback ran and was given an error.
    EXPECT_TRUE(began->has_value());
}

TEST_F(PairingRegistryTest, AnotherPhoneBecomingActiveIsNoticedAsTheOldOneInactiveThenTheNewOneActive) {
    EXPECT_EQ(registry_.status(), companion::kRegistryStatusIdle);  // notices are heard from the first question on
    // There are two layers to check: that the question was answered, and that the answer holds a
    // phone.
    auto before = registry_.activePairedDevice();
    ASSERT_TRUE(before && *before);
    // Kept as text, to be compared with the pairing the registry reports after the switch.
    const std::string pairing = common::Uuid::random().string();
    ASSERT_TRUE(phone_->switchActivePairedDevice("Second Phone", "second-phone", pairing));

    // In order: by the time the new phone's notice is heard, the old one's has been.
    auto active = hear(companion::YEPairedDeviceRegistryDeviceDidBecomeActive);
    ASSERT_TRUE(active);
    // Listing leaves the notices in place, so the inactive one can still be taken by hear() below.
    const auto names = heardNames();
    EXPECT_NE(std::find(names.begin(), names.end(), companion::YEPairedDeviceRegistryDeviceDidBecomeInactive), names.end());
    auto inactive = hear(companion::YEPairedDeviceRegistryDeviceDidBecomeInactive);
    ASSERT_TRUE(inactive);
    auto gone = deviceIn(*inactive), now = deviceIn(*active);
    ASSERT_TRUE(gone && now);
    // The device reported inactive must be the one that was active before the switch, matched by
    // its link identifier.
    EXPECT_EQ(gone->identifier(), (*before)->linkIdentifier);
    EXPECT_EQ(now->identifier(), "second-phone");
    EXPECT_EQ(now->valueForProperty(companion::YEDevicePropertyName), common::Value("Second Phone"));
    // Asked again after the notices, so the registry's own answer is checked as well as what it
    // posted.
    auto after = registry_.activePairedDevice();
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->pairingId.string(), pairing);
    EXPECT_EQ((*after)->linkIdentifier, "second-phone");
}

}  // namespace
}  // namespace peers::phone
