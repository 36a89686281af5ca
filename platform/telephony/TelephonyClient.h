#pragma once
// The telephony framework's client and the SIM state it reports. Simulated: a test changes the
// SIM state through TelephonySimulator in this process, or through RemoteTelephonySimulator
// from any process of the device root once this one follows the device's telephony; every
// client's delegate hears the change on the client's queue.
//
//   TelephonyClient client(Queue::main());
//   client.setDelegate(this);
//   TelephonySimulator::setSimStatus(1, kCTSIMSupportSIMStatusReady);  // -> simStatusDidChange
//
// Once a client is destroyed (or its delegate cleared) no delegate call starts, and one running
// on another thread has finished. Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::telephony {

inline constexpr std::string_view kCTSIMSupportSIMStatusReady = "kCTSIMSupportSIMStatusReady";
inline constexpr std::string_view kCTSIMSupportSIMStatusNotInserted = "kCTSIMSupportSIMStatusNotInserted";
inline constexpr std::string_view kCTSIMSupportSIMStatusPINLocked = "kCTSIMSupportSIMStatusPINLocked";

// One SIM subscription, as the framework describes it to delegates.
struct SubscriptionContext {
    int slotId = 0;  // 1 or 2
    std::string phoneNumber;
    std::string label;
    std::optional<bool> userDataPreferred;  // none: unspecified
    std::string uuid = {};                  // the subscription's identifier; empty when unknown
};

class TelephonyClientDelegate {
public:
    virtual ~TelephonyClientDelegate() = default;
    virtual void simStatusDidChange(const SubscriptionContext& context, const std::string& status) = 0;
    virtual void carrierBundleChange(const SubscriptionContext& context) = 0;
    virtual void preferredDataSimChanged(const SubscriptionContext& context) = 0;
};

class TelephonyClient {
public:
    explicit TelephonyClient(Queue queue);
    ~TelephonyClient();
    TelephonyClient(const TelephonyClient&) = delete;
    TelephonyClient& operator=(const TelephonyClient&) = delete;

    // Not owned; null stops the calls.
    void setDelegate(TelephonyClientDelegate* delegate);

    // The known subscriptions, by slot: this process's and those scripted for the device. On
    // the client's queue.
    void getSubscriptionInfo(common::OnceCallback<void(common::Result<std::vector<SubscriptionContext>>)> completion) const;
    // Where the context's carrier bundle is (a device path); NotFound for a slot without one.
    void copyCarrierBundleLocation(const SubscriptionContext& context,
                                   common::OnceCallback<void(common::Result<std::string>)> completion) const;
    // The SIM status of the context's slot as last set (kCTSIMSupportSIMStatusNotInserted for a
    // slot never given one). On the client's queue.
    void getSIMStatus(const SubscriptionContext& context, common::OnceCallback<void(common::Result<std::string>)> completion) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class TelephonySimulator {
public:
    // Replaces the slot's subscription details (phone number, label, data preference).
    static void setSubscription(SubscriptionContext context);
    static void setSimStatus(int slot, std::string status);
    static void changeCarrierBundle(int slot);
    // The slot becomes the preferred one for data; every other known slot is not.
    static void setPreferredDataSlot(int slot);
    // Where the slot's carrier bundle is installed (a device path).
    static void setCarrierBundleLocation(int slot, std::string devicePath);
    // Forgets every subscription (between tests).
    static void reset();
};

// Where the bundle of the SIM used for data is (a device path): the subscription preferred for
// data, else the lowest slot with a bundle; NotFound without one. Any thread, answered at once.
common::Result<std::string> dataCarrierBundleLocation();

// Makes the changes that other processes of the device root post with RemoteTelephonySimulator
// reach this process's clients, in order (over a scripted record feed, platform/simfeed). Once
// per process; later calls change nothing.
common::Result<void> followDeviceTelephony();

// Another process's side (a test, a tool): TelephonySimulator's changes, made in every process
// that follows the device's telephony.
class RemoteTelephonySimulator {
public:
    static common::Result<void> setSubscription(const SubscriptionContext& context);
    static common::Result<void> setSimStatus(int slot, const std::string& status);
    static common::Result<void> changeCarrierBundle(int slot);
    static common::Result<void> setPreferredDataSlot(int slot);
    static common::Result<void> setCarrierBundleLocation(int slot, const std::string& devicePath);
};

}  // namespace platform::telephony
