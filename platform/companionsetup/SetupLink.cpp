#include "platform/companionsetup/SetupLink.h"

#include <chrono>

#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Localization.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/pairedsync/SyncState.h"
#include "platform/companionsetup/SetupLinkProtocol.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::companionsetup {

namespace link = setuplink;

namespace {

const std::set<std::string> kPhone{std::string(companion::kDefaultPairedDevice)};

void remember(common::Dictionary values) {
    auto prefs = common::prefs::Preferences::forDomain(OYCalvrenConnectionIdentifier);
    if (!prefs || !prefs->setValues(values)) kCompanionLog.error("cannot keep what the link reported");
}

std::string regionOf(const std::string& locale) {
    const auto underscore = locale.find('_');
    return underscore == std::string::npos ? std::string() : locale.substr(underscore + 1);
}

}  // namespace

struct CalvrenBraskController::State : companion::ServiceDelegate, std::enable_shared_from_this<State> {
    Queue queue = Queue::serial("com.tamsor.companionsetup.link");
    std::unique_ptr<companion::Service> service;
    std::weak_ptr<CalvrenConnectionDelegate> delegate;
    // On queue.
    bool inTransaction = false;
    bool suppressed = false;
    bool reachable = true;
    Timer silence;

    // Runs `call` on the main queue with the delegate set when it was asked for.
    void onMain(std::function<void(CalvrenConnectionDelegate&)> call) {
        Queue::main().async([weak = delegate, call = std::move(call)] {
            if (auto d = weak.lock()) call(*d);
        });
    }

    void armSilence() {
        silence = Timer();
        if (!inTransaction || suppressed) return;
        silence = Timer::start(queue, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kReachabilityTimeout)),
                               Repeat::Once, [weak = weak_from_this()] {
                                   if (auto self = weak.lock()) self->silenceEnded();
                               });
    }

    void silenceEnded() {
        if (!inTransaction || suppressed || !reachable) return;
        reachable = false;
        kCompanionLog.log("The phone has been silent for %.0f s: unreachable", kReachabilityTimeout);
        onMain([](CalvrenConnectionDelegate& d) { d.transportBecameUnreachable(); });
    }

    void send(common::Dictionary message) {
        const std::string type = message.count(link::kTypeKey) ? std::string(message[link::kTypeKey].stringOr("")) : std::string();
        auto bytes = common::plist::writeBinary(common::Value(std::move(message)));
        if (!bytes || !service) return;
        auto sent = service->sendData(*bytes, kPhone, companion::kPriorityDefault, {});
        if (!sent) failed(sent.error(), "");
        else kCompanionLog.log("Sent %{public}s to the phone", type);
    }

    void failed(const common::Error& error, const std::string& identifier) {
        kCompanionLog.error("A message to the phone failed: %@", error);
        remember({{OYCalvrenLastMessagingFailureCode, error.code()}, {OYCalvrenLastFailedMessageIdentifier, identifier}});
        Queue::main().async([details = common::Dictionary{{OYCalvrenMessageError, error.toValue()}}] {
            NotificationCenter::defaultCenter().post(OYCalvrenMessageFailedToSend, nullptr, details);
        });
    }

    void didSend(companion::Service&, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override {
        if (!success) failed(error.value_or(common::Error(common::PlatformError::Invalid, "not sent")), identifier);
    }

    void incomingData(companion::Service&, const common::Bytes& data, const companion::MessageContext&) override {
        auto decoded = common::plist::read(data);
        if (!decoded || !decoded->dictionary()) {
            kCompanionLog.error("The phone sent something that is not a dictionary (%zu bytes)", data.size());
            return;
        }
        const common::Value& message = *decoded;
        const std::string type(message.find(link::kTypeKey) ? message.find(link::kTypeKey)->stringOr("") : "");
        if (!reachable) {
            reachable = true;
            kCompanionLog.log("The phone is back");
            onMain([](CalvrenConnectionDelegate& d) { d.transportBecameReachable(); });
        }
        armSilence();
        Queue::main().async([] { NotificationCenter::defaultCenter().post(OYNotifyClientOfActivityNotification); });
        kCompanionLog.log("The phone sent %{public}s", type);
        handle(type, message);
    }

    void handle(const std::string& type, const common::Value& message) {
        const auto controllerType = message.uint64At(link::kControllerTypeKey).value_or(0);
        const double fireTime = message.doubleAt(link::kFireTimeKey).value_or(0);
        if (type == link::kPush || type == link::kPop) {
            auto d = delegate.lock();
            if (!d) return;
            if (type == link::kPush) d->pushControllerType(controllerType, fireTime);
            else d->popToControllerType(controllerType, fireTime);
        } else if (type == link::kLockedOn) {
            onMain([](CalvrenConnectionDelegate& d) { d.showLockedOnAnimation(); });
        } else if (type == link::kCrownRight) {
            const bool right = message.boolAt(link::kRightKey).value_or(true);
            onMain([right](CalvrenConnectionDelegate& d) { d.setCrownOrientationRight(right); });
        } else if (type == link::kSyncProgress) {
            const double progress = message.doubleAt(link::kProgressKey).value_or(0);
            const std::int64_t state = message.int64At(link::kStateKey).value_or(kSyncStateNotStarted);
            remember({{OYCalvrenSyncProgressKey, progress}, {OYCalvrenSyncStateKey, state}});
            // The paired sync framework's state follows what the phone says of its first sync.
            pairedsync::SyncState published = pairedsync::currentSyncState();
            published.globalProgress = static_cast<std::int64_t>(progress * 100 + 0.5);
            published.syncProgressState = state == kSyncStateComplete ? pairedsync::kSyncProgressStateComplete
                                          : state == kSyncStateSyncing ? pairedsync::kSyncProgressStateSyncing
                                                                       : pairedsync::kSyncProgressStateNone;
            if (auto written = pairedsync::publishSyncState(published); !written)
                kCompanionLog.error("cannot publish the sync state: %{public}@", written.error());
            onMain([progress, state](CalvrenConnectionDelegate& d) { d.setSyncProgress(static_cast<float>(progress), state); });
        } else if (type == link::kPrepareInitialSync) {
            onMain([](CalvrenConnectionDelegate& d) { d.prepareForInitialSync(); });
        } else if (type == link::kPrepareForcedSU) {
            onMain([](CalvrenConnectionDelegate& d) { d.prepareForForcedSU(); });
        } else if (type == link::kLocalePreferences) {
            const common::Dictionary* preferences = message.dictionaryAt(link::kPreferencesKey);
            common::Dictionary copy = preferences ? *preferences : common::Dictionary{};
            onMain([copy](CalvrenConnectionDelegate& d) { d.ingestLocalePreferences(copy); });
        } else if (type == link::kLanguageAndLocale) {
            common::Value languages = message.find(link::kLanguagesKey) ? *message.find(link::kLanguagesKey) : common::Value();
            common::Value locale = message.find(link::kLocaleKey) ? *message.find(link::kLocaleKey) : common::Value();
            onMain([languages, locale](CalvrenConnectionDelegate& d) { d.selectLanguageFromTamsorLanguages(languages, locale); });
        } else if (type == link::kRemoteAvailable) {
            onMain([](CalvrenConnectionDelegate& d) { d.remoteDidBecomeAvailable(); });
        } else if (type == link::kPing) {
            // Only says the phone is there.
        } else {
            kCompanionLog.error("Unknown message %{public}s from the phone", type);
        }
    }
};

CalvrenBraskController::CalvrenBraskController() : state_(std::make_shared<State>()) {
    state_->service = companion::Service::create(kSetupLinkChannel);
    if (auto added = state_->service->addDelegate(state_, state_->queue); !added)
        kCompanionLog.error("Cannot attach to the setup link: %@", added.error());
}

CalvrenBraskController::~CalvrenBraskController() {
    state_->queue.sync([state = state_] {
        state->silence = Timer();
        state->inTransaction = false;
    });
}

void CalvrenBraskController::setDelegate(std::weak_ptr<CalvrenConnectionDelegate> delegate) {
    state_->queue.sync([&] { state_->delegate = std::move(delegate); });
}

void CalvrenBraskController::beginSetupTransaction() {
    state_->queue.async([state = state_] {
        kCompanionLog.log("Setup transaction begins");
        state->inTransaction = true;
        state->reachable = true;
        state->armSilence();
        state->send({{link::kTypeKey, link::kTransactionBegin}});
    });
}

void CalvrenBraskController::endSetupTransaction() {
    state_->queue.async([state = state_] {
        if (!state->inTransaction) return;
        kCompanionLog.log("Setup transaction ends");
        state->inTransaction = false;
        state->silence = Timer();
        state->send({{link::kTypeKey, link::kTransactionEnd}});
    });
}

bool CalvrenBraskController::inSetupTransaction() const {
    return state_->queue.syncValue([&] { return state_->inTransaction; });
}

void CalvrenBraskController::setShouldSuppressTransportReachabilityTimeout(bool suppress) {
    state_->queue.async([state = state_, suppress] {
        state->suppressed = suppress;
        state->armSilence();
    });
}

void CalvrenBraskController::resetTransportReachabilityTimer() {
    state_->queue.async([state = state_] {
        state->reachable = true;
        state->armSilence();
    });
}

void CalvrenBraskController::updateLanguageIdentifierWithCompletion(std::function<void()> completion) {
    const auto languages = bundle::preferredLanguages();
    const std::string language = languages.empty() ? std::string("en") : languages.front();
    state_->queue.async([state = state_, language, completion = std::move(completion)] {
        state->send({{link::kTypeKey, link::kIdentifiers}, {link::kLanguageKey, language}});
        if (completion) Queue::main().async(completion);
    });
}

void CalvrenBraskController::updateRegionIdentifierWithCompletion(std::function<void()> completion) {
    const std::string region = regionOf(bundle::currentLocaleIdentifier());
    state_->queue.async([state = state_, region, completion = std::move(completion)] {
        state->send({{link::kTypeKey, link::kIdentifiers}, {link::kRegionKey, region}});
        if (completion) Queue::main().async(completion);
    });
}

void CalvrenBraskController::tellCompanionThatLanguageAndLanguageCompletedWithStatus(std::int64_t status) {
    state_->queue.async([state = state_, status] {
        state->send({{link::kTypeKey, link::kLanguageDone}, {link::kStatusKey, status}});
    });
}

void CalvrenBraskController::sendCompanionPerformanceResults() {
    state_->queue.async([state = state_] { state->send({{link::kTypeKey, link::kPerformanceResults}}); });
}

void CalvrenBraskController::tellCompanionThatBraskFinishedSettingPasscode(bool set, bool isLong) {
    state_->queue.async([state = state_, set, isLong] {
        state->send({{link::kTypeKey, link::kPasscodeSet}, {link::kSetKey, set}, {link::kLongKey, isLong}});
    });
}

void CalvrenBraskController::tellCompanionThatBraskStartedUnlockPairing() {
    state_->queue.async([state = state_] { state->send({{link::kTypeKey, link::kUnlockStarted}}); });
}

void CalvrenBraskController::tellCompanionThatBraskFinishedUnlockPairing(bool success) {
    state_->queue.async([state = state_, success] { state->send({{link::kTypeKey, link::kUnlockFinished}, {link::kSuccessKey, success}}); });
}

void CalvrenBraskController::waitForQueueForTesting() const { state_->queue.sync([] {}); }

}  // namespace platform::companionsetup
