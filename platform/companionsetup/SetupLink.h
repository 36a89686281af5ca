#pragma once
// The setup link to the phone (the companion setup support library's link controller): one
// channel of the paired-device link, kSetupLinkChannel, carrying dictionary messages (binary
// property lists) both ways; the format is frozen in docs/SETUP_LINK.md.
//
// The phone names the wrist's next screens (push and pop by controller type), says when it has
// locked on, where the crown sits, how the first sync goes and what its languages are. The
// wrist tells it when a setup transaction begins and ends and how the language step ended.
// While a transaction runs, kReachabilityTimeout of silence from the phone makes the link
// unreachable (unless suppressed); the phone's next message makes it reachable again.
//
// Delegate calls: push and pop run on the link's own queue (callers hop to the main queue);
// everything else runs on the main queue. Each message from the phone also posts
// OYNotifyClientOfActivityNotification; a message to the phone that fails posts
// OYCalvrenMessageFailedToSend. Made and used on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/value/Value.h"

namespace platform::companionsetup {

inline constexpr const char* kSetupLinkChannel = "com.tamsor.companionsetup.link";
// Seconds of silence from the phone, during a setup transaction, after which it is unreachable.
inline constexpr double kReachabilityTimeout = 30;

// Sync states the phone publishes with its progress.
inline constexpr std::int64_t kSyncStateNotStarted = 0;
inline constexpr std::int64_t kSyncStateSyncing = 1;
inline constexpr std::int64_t kSyncStateComplete = 2;

// The setup link's side of the setup app (OYCalvrenConnectionDelegate). The three link-state
// calls are required; the rest default to doing nothing.
class CalvrenConnectionDelegate {
public:
    virtual ~CalvrenConnectionDelegate() = default;
    virtual void remoteDidBecomeAvailable() = 0;
    virtual void transportBecameReachable() = 0;
    virtual void transportBecameUnreachable() = 0;
    virtual void connectionDidBecomeActive() {}
    virtual void connectionDidBecomeInactive() {}
    // On the link's queue.
    virtual void pushControllerType(std::uint64_t /*type*/, double /*intendedFireTime*/) {}
    virtual void popToControllerType(std::uint64_t /*type*/, double /*intendedFireTime*/) {}
    virtual void showLockedOnAnimation() {}
    virtual void setCrownOrientationRight(bool /*right*/) {}
    virtual void setSyncProgress(float /*progress*/, std::int64_t /*state*/) {}
    virtual void prepareForInitialSync() {}
    virtual void prepareForForcedSU() {}
    // The older form of the phone's language message.
    virtual void selectLanguageFromTamsorLanguages(const common::Value& /*languages*/, const common::Value& /*locale*/) {}
    virtual void ingestLocalePreferences(const common::Dictionary& /*preferences*/) {}
};

class CalvrenBraskController {
public:
    CalvrenBraskController();
    ~CalvrenBraskController();
    CalvrenBraskController(const CalvrenBraskController&) = delete;
    CalvrenBraskController& operator=(const CalvrenBraskController&) = delete;

    void setDelegate(std::weak_ptr<CalvrenConnectionDelegate> delegate);

    void beginSetupTransaction();
    void endSetupTransaction();
    bool inSetupTransaction() const;
    void setShouldSuppressTransportReachabilityTimeout(bool suppress);
    // Counts the silence from now again (the link is taken to be reachable).
    void resetTransportReachabilityTimer();

    // Tells the phone the wrist's language or region; `completion` runs on the main queue.
    void updateLanguageIdentifierWithCompletion(std::function<void()> completion);
    void updateRegionIdentifierWithCompletion(std::function<void()> completion);
    // 1: the language was taken without a restart; 2: after one.
    void tellCompanionThatLanguageAndLanguageCompletedWithStatus(std::int64_t status);
    void sendCompanionPerformanceResults();
    // The passcode screens' reports: a passcode was set (long: more than a simple four-digit
    // one), unlocking with the phone began, and ended (with its outcome).
    void tellCompanionThatBraskFinishedSettingPasscode(bool set, bool isLong);
    void tellCompanionThatBraskStartedUnlockPairing();
    void tellCompanionThatBraskFinishedUnlockPairing(bool success);

    // What the link's queue holds, for tests: waits for every message taken in so far.
    void waitForQueueForTesting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::companionsetup
