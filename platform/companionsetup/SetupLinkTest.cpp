// The setup link as the setup app and the phone meet it: the link broker in this process on its
// real sockets, the phone scripted, the wrist's delegate hearing on the main queue (push and pop
// on the link's queue), the link's silence counted in virtual time.
#include <gtest/gtest.h>

#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companionsetup/MagicCode.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupLink.h"
#include "platform/companionsetup/SetupLinkProtocol.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/peers/phone/InProcessLink.h"

namespace platform::companionsetup {
namespace {

namespace link = setuplink;

std::string typeOf(const common::Value& message) {
    const std::string* type = message.stringAt(link::kTypeKey);
    return type ? *type : std::string();
}

// What the delegate heard, in order, with whether it ran on the main thread.
struct Heard {
    std::string call;
    bool onMain;
};

class RecordingDelegate : public CalvrenConnectionDelegate {
public:
    void remoteDidBecomeAvailable() override { add("remoteAvailable"); }
    void transportBecameReachable() override { add("reachable"); }
    void transportBecameUnreachable() override { add("unreachable"); }
    void pushControllerType(std::uint64_t type, double fireTime) override {
        add("push " + std::to_string(type) + " " + std::to_string(static_cast<int>(fireTime)));
    }
    void popToControllerType(std::uint64_t type, double) override { add("pop " + std::to_string(type)); }
    void showLockedOnAnimation() override { add("lockedOn"); }
    void setCrownOrientationRight(bool right) override { add(right ? "crown right" : "crown left"); }
    void setSyncProgress(float progress, std::int64_t state) override {
        add("sync " + std::to_string(static_cast<int>(progress * 100)) + " " + std::to_string(state));
    }
    void prepareForInitialSync() override { add("prepareInitialSync"); }
    void prepareForForcedSU() override { add("prepareForcedSU"); }
    void selectLanguageFromTamsorLanguages(const common::Value& languages, const common::Value&) override {
        add("languages " + std::to_string(languages.array() ? languages.array()->size() : 0));
    }
    void ingestLocalePreferences(const common::Dictionary& preferences) override {
        add("localePrefs " + std::to_string(preferences.size()));
    }

    std::vector<Heard> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<std::string> calls() {
        std::vector<std::string> names;
        for (const auto& h : heard()) names.push_back(h.call);
        return names;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        heard_.push_back({std::move(call), Queue::main().isCurrent()});
    }
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

class SetupLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(common::fs::createSkeleton(root_.path()));
        time_.emplace();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(kSetupLinkChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::move(*phone);
        controller_ = std::make_unique<CalvrenBraskController>();
        controller_->setDelegate(delegate_);
        activity_ = NotificationCenter::defaultCenter().addObserver(OYNotifyClientOfActivityNotification, nullptr,
                                                                   std::nullopt, [this](const Notification&) { ++activities_; });
    }
    void TearDown() override {
        activity_.remove();
        controller_.reset();
        phone_.reset();
        link_.reset();
        time_.reset();
    }

    // Runs the main queue (without moving virtual time) until `done` holds.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            controller_->waitForQueueForTesting();
            time_->runUntilIdle();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool heardCalls(std::size_t count) {
        return until([&] { return delegate_->heard().size() >= count; });
    }
    void phoneSends(common::Dictionary message) {
        auto bytes = common::plist::writeBinary(common::Value(std::move(message)));
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(phone_->sendData(*bytes));
    }
    // The next message the phone received from the wrist, decoded.
    common::Value phoneReceives() {
        auto message = phone_->awaitMessage();
        if (!message) return {};
        auto decoded = common::plist::read(message->data);
        return decoded ? *decoded : common::Value();
    }
    std::optional<common::Value> connectionValue(const char* key) {
        auto prefs = common::prefs::Preferences::forDomain(OYCalvrenConnectionIdentifier);
        return prefs ? prefs->copyValue(key) : std::nullopt;
    }
    void advance(double seconds) {
        time_->advance(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
    }

    common::testing::TempDeviceRoot root_;
    std::optional<VirtualTime> time_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::unique_ptr<CalvrenBraskController> controller_;
    NotificationCenter::Observation activity_;
    int activities_ = 0;
};

TEST_F(SetupLinkTest, ThePhonesMessagesReachTheDelegateInOrderOnTheirQueues) {
    struct Case {
        common::Dictionary message;
        std::string heard;
        bool onMain;
    };
    const std::vector<Case> cases = {
        {{{link::kTypeKey, link::kPush}, {link::kControllerTypeKey, 5}, {link::kFireTimeKey, 12.0}}, "push 5 12", false},
        {{{link::kTypeKey, link::kPop}, {link::kControllerTypeKey, 3}}, "pop 3", false},
        {{{link::kTypeKey, link::kPush}}, "push 0 0", false},
        {{{link::kTypeKey, link::kLockedOn}}, "lockedOn", true},
        {{{link::kTypeKey, link::kCrownRight}, {link::kRightKey, false}}, "crown left", true},
        {{{link::kTypeKey, link::kCrownRight}}, "crown right", true},
        {{{link::kTypeKey, link::kSyncProgress}, {link::kProgressKey, 0.25}, {link::kStateKey, 1}}, "sync 25 1", true},
        {{{link::kTypeKey, link::kPrepareInitialSync}}, "prepareInitialSync", true},
        {{{link::kTypeKey, link::kPrepareForcedSU}}, "prepareForcedSU", true},
        {{{link::kTypeKey, link::kLocalePreferences}, {link::kPreferencesKey, common::Dictionary{{"A", 1}, {"B", 2}}}},
         "localePrefs 2", true},
        {{{link::kTypeKey, link::kLocalePreferences}, {link::kPreferencesKey, "not a dictionary"}}, "localePrefs 0", true},
        {{{link::kTypeKey, link::kLanguageAndLocale}, {link::kLanguagesKey, common::Array{"fr", "en"}}}, "languages 2", true},
        {{{link::kTypeKey, link::kRemoteAvailable}}, "remoteAvailable", true},
    };
    for (const auto& c : cases) phoneSends(c.message);
    ASSERT_TRUE(heardCalls(cases.size())) << ::testing::PrintToString(delegate_->calls());
    const auto heard = delegate_->heard();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(heard[i].call, cases[i].heard);
        EXPECT_EQ(heard[i].onMain, cases[i].onMain) << heard[i].call;
    }
    EXPECT_TRUE(until([&] { return activities_ == static_cast<int>(cases.size()); })) << activities_;
}

TEST_F(SetupLinkTest, BadMessagesAreDroppedAndTheNextOneStillArrives) {
    ASSERT_TRUE(phone_->sendData(common::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}));
    phoneSends({{link::kTypeKey, "noSuchMessage"}});
    phoneSends({{"NoType", 1}});
    phoneSends({{link::kTypeKey, link::kPing}});
    phoneSends({{link::kTypeKey, link::kLockedOn}});
    ASSERT_TRUE(heardCalls(1));
    EXPECT_EQ(delegate_->calls(), std::vector<std::string>{"lockedOn"});
}

TEST_F(SetupLinkTest, SyncQueriesAnswerFromWhatThePhonePublished) {
    EXPECT_FALSE(OYPairedSyncComplete());
    EXPECT_EQ(OYPairingGlobalProgress(), 0);
    phoneSends({{link::kTypeKey, link::kSyncProgress}, {link::kProgressKey, 0.5}, {link::kStateKey, kSyncStateSyncing}});
    ASSERT_TRUE(heardCalls(1));
    EXPECT_FALSE(OYPairedSyncComplete());
    EXPECT_DOUBLE_EQ(OYPairingGlobalProgress(), 50);
    phoneSends({{link::kTypeKey, link::kSyncProgress}, {link::kProgressKey, 1.0}, {link::kStateKey, kSyncStateComplete}});
    ASSERT_TRUE(heardCalls(2));
    EXPECT_TRUE(OYPairedSyncComplete());
    EXPECT_DOUBLE_EQ(OYPairingGlobalProgress(), 100);
    EXPECT_FALSE(OYHasPairedDevice());
}

TEST_F(SetupLinkTest, TheWristsReportsReachThePhone) {
    controller_->beginSetupTransaction();
    EXPECT_TRUE(controller_->inSetupTransaction());
    EXPECT_EQ(typeOf(phoneReceives()), link::kTransactionBegin);

    controller_->tellCompanionThatLanguageAndLanguageCompletedWithStatus(2);
    auto done = phoneReceives();
    EXPECT_EQ(typeOf(done), link::kLanguageDone);
    EXPECT_EQ(done.int64At(link::kStatusKey), 2);

    bool languageSent = false;
    controller_->updateLanguageIdentifierWithCompletion([&] { languageSent = true; });
    auto language = phoneReceives();
    EXPECT_EQ(typeOf(language), link::kIdentifiers);
    EXPECT_NE(language.stringAt(link::kLanguageKey), nullptr);
    EXPECT_TRUE(until([&] { return languageSent; }));

    controller_->endSetupTransaction();
    controller_->endSetupTransaction();  // once only
    EXPECT_FALSE(controller_->inSetupTransaction());
    EXPECT_EQ(typeOf(phoneReceives()), link::kTransactionEnd);
    controller_->sendCompanionPerformanceResults();
    EXPECT_EQ(typeOf(phoneReceives()), link::kPerformanceResults);

    controller_->tellCompanionThatBraskFinishedSettingPasscode(true, true);
    auto passcode = phoneReceives();
    EXPECT_EQ(typeOf(passcode), link::kPasscodeSet);
    EXPECT_EQ(passcode.boolAt(link::kSetKey), true);
    EXPECT_EQ(passcode.boolAt(link::kLongKey), true);
    controller_->tellCompanionThatBraskStartedUnlockPairing();
    EXPECT_EQ(typeOf(phoneReceives()), link::kUnlockStarted);
    controller_->tellCompanionThatBraskFinishedUnlockPairing(false);
    auto unlock = phoneReceives();
    EXPECT_EQ(typeOf(unlock), link::kUnlockFinished);
    EXPECT_EQ(unlock.boolAt(link::kSuccessKey), false);
}

TEST_F(SetupLinkTest, AFailedSendIsPostedAndKept) {
    int failures = 0;
    std::optional<std::int64_t> code;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        OYCalvrenMessageFailedToSend, nullptr, std::nullopt, [&](const Notification& n) {
            ++failures;
            const common::Value* error = n.details.find(OYCalvrenMessageError);
            auto decoded = error ? common::Error::fromValue(*error) : std::nullopt;
            if (decoded) code = decoded->code();
        });
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::NoSpace));
    controller_->tellCompanionThatLanguageAndLanguageCompletedWithStatus(1);
    ASSERT_TRUE(until([&] { return failures == 1; }));
    EXPECT_EQ(code, static_cast<std::int64_t>(companion::LinkError::NoSpace));
    EXPECT_EQ(connectionValue(OYCalvrenLastMessagingFailureCode),
              common::Value(static_cast<std::int64_t>(companion::LinkError::NoSpace)));
    observation.remove();
}

TEST_F(SetupLinkTest, SilenceDuringATransactionMakesThePhoneUnreachableUntilItSpeaks) {
    advance(kReachabilityTimeout * 2);  // no transaction: no count
    EXPECT_TRUE(delegate_->heard().empty());

    controller_->beginSetupTransaction();
    controller_->waitForQueueForTesting();
    advance(kReachabilityTimeout - 1);
    phoneSends({{link::kTypeKey, link::kPing}});  // counts afresh
    ASSERT_TRUE(until([&] { return activities_ == 1; }));
    advance(kReachabilityTimeout - 1);
    EXPECT_TRUE(delegate_->heard().empty());
    advance(1);
    ASSERT_TRUE(heardCalls(1));
    advance(kReachabilityTimeout * 2);  // told once
    EXPECT_EQ(delegate_->calls(), std::vector<std::string>{"unreachable"});

    phoneSends({{link::kTypeKey, link::kLockedOn}});
    ASSERT_TRUE(heardCalls(3));
    EXPECT_EQ(delegate_->calls(), (std::vector<std::string>{"unreachable", "reachable", "lockedOn"}));
    advance(kReachabilityTimeout);
    ASSERT_TRUE(heardCalls(4));
    EXPECT_EQ(delegate_->calls().back(), "unreachable");
}

TEST_F(SetupLinkTest, SuppressionResetAndTheEndOfTheTransactionStopTheCount) {
    controller_->beginSetupTransaction();
    controller_->setShouldSuppressTransportReachabilityTimeout(true);
    controller_->waitForQueueForTesting();
    advance(kReachabilityTimeout * 2);
    controller_->setShouldSuppressTransportReachabilityTimeout(false);  // counts from now
    controller_->waitForQueueForTesting();
    advance(kReachabilityTimeout - 1);
    controller_->resetTransportReachabilityTimer();
    controller_->waitForQueueForTesting();
    advance(kReachabilityTimeout - 1);
    controller_->endSetupTransaction();
    controller_->waitForQueueForTesting();
    advance(kReachabilityTimeout * 2);
    time_->runUntilIdle();
    EXPECT_TRUE(delegate_->heard().empty()) << ::testing::PrintToString(delegate_->calls());
}

using MagicCodeTest = device::testing::InProcessDeviceTest;

TEST_F(MagicCodeTest, ThePayloadJoinsTheFieldsAndTheNameSplitsBack) {
    common::Bytes key(34);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 171);
    const std::string payload = OYCalvrenMagicCodeString(key, "12345301", 3, 11);
    EXPECT_EQ(payload.size(), 97u);
    EXPECT_EQ(payload.substr(0, 16), "3--B--12345301--");
    EXPECT_EQ(payload.substr(16, 6), "ABD0F5");  // upper-case hexadecimal, high nibble first
    EXPECT_EQ(payload.substr(payload.size() - 13), "--1--00000003");
    EXPECT_EQ(OYCalvrenMagicCodeString({}, "12345301", 0, 0), "0--0--12345301----1--00000003");

    const auto info = OYAdvertisingInfoFromPayload("12345301");
    EXPECT_EQ(info.at(OYCalvrenAdvertisingNameKey), common::Value("12345"));
    EXPECT_EQ(info.at(OYCalvrenAdvertisingVersionKey), common::Value("3"));
    EXPECT_EQ(info.at(OYCalvrenAdvertisingMaterialKey), common::Value("0"));
    EXPECT_EQ(info.at(OYCalvrenAdvertisingSizeKey), common::Value("1"));
    EXPECT_TRUE(OYAdvertisingInfoFromPayload("1234530").empty());
    EXPECT_TRUE(OYAdvertisingInfoFromPayload("").empty());
}

}  // namespace
}  // namespace platform::companionsetup
