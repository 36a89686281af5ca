/*
 * Looks up carrier settings for the data SIM and relays telephony changes to registered delegates.
 * Lookups are layered: boolValue and stringValue use copyValue, which gets the folder from
 * bundleLocation and parses the settings file again on each call. Changes take another path: a
 * TelephonyClient calls State on a serial queue, and State calls the delegates under the lock that
 * adding and removing also take.
 */
#include "platform/telephony/CarrierBundleHelper.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/telephony/TelephonyClient.h"

namespace platform::telephony {

namespace {
const common::Log kCarrierHelperLog{"com.tamsor.platform.telephony", "carrierbundle"};
}  // namespace

// The telephony client's delegate: every change that may replace the data SIM's bundle is passed
// on to the helper's delegates, under `running` so removal waits it out.
struct CarrierBundleHelper::State final : TelephonyClientDelegate {
    // Recursive because a delegate may add or remove delegates from inside carrierBundleDidChange,
    // on the thread that already holds it.
    std::recursive_mutex running;
    std::vector<CarrierBundleHelperDelegate*> delegates;
    std::unique_ptr<TelephonyClient> client;

    void tellAll() {
        std::lock_guard lock(running);
        const auto current = delegates;  // a delegate may remove itself
        // Looking again in the live list skips a delegate removed earlier in this round: if A
        // removes B, B is still in the copy but is not called. One added during the round waits
        // for the next change.
        for (CarrierBundleHelperDelegate* delegate : current)
            if (std::find(delegates.begin(), delegates.end(), delegate) != delegates.end()) delegate->carrierBundleDidChange();
    }
    void simStatusDidChange(const SubscriptionContext&, const std::string&) override {}
    void carrierBundleChange(const SubscriptionContext&) override { tellAll(); }
    void preferredDataSimChanged(const SubscriptionContext&) override { tellAll(); }
};

CarrierBundleHelper& CarrierBundleHelper::shared() {
    static CarrierBundleHelper* const helper = new CarrierBundleHelper;  // lives for the process
    return *helper;
}

CarrierBundleHelper::CarrierBundleHelper() : state_(std::make_shared<State>()) {
    state_->client = std::make_unique<TelephonyClient>(Queue::serial("com.tamsor.platform.telephony.carrierbundle"));
    state_->client->setDelegate(state_.get());
    // Started after the client has its delegate, so the first change from the feed already has a
    // listener.
    if (auto followed = followDeviceTelephony(); !followed)
        kCarrierHelperLog.error("cannot follow the device's telephony: %@", followed.error());
}

void CarrierBundleHelper::addDelegate(CarrierBundleHelperDelegate* delegate) {
    std::lock_guard lock(state_->running);
    if (std::find(state_->delegates.begin(), state_->delegates.end(), delegate) == state_->delegates.end())
        state_->delegates.push_back(delegate);
}

void CarrierBundleHelper::removeDelegate(CarrierBundleHelperDelegate* delegate) {
    std::lock_guard lock(state_->running);
    std::erase(state_->delegates, delegate);
}

std::optional<std::string> CarrierBundleHelper::bundleLocation() const {
    auto location = dataCarrierBundleLocation();
    if (!location) return std::nullopt;
    return std::move(*location);
}

std::optional<common::Value> CarrierBundleHelper::copyValue(std::string_view key) const {
    auto location = bundleLocation();
    if (!location) return std::nullopt;
    const std::string settings = *location + "/" + std::string(kCarrierBundleSettingsFile);
    auto loaded = common::plist::readFile(common::fs::hostPath(settings));
    if (!loaded) return std::nullopt;
    const common::Value* value = loaded->find(key);
    if (!value) return std::nullopt;
    // Copied out, because value points into loaded, which is gone after the return.
    return *value;
}

bool CarrierBundleHelper::boolValue(std::string_view key) const {
    auto value = copyValue(key);
    return value && value->asBool().value_or(false);
}

std::optional<std::string> CarrierBundleHelper::stringValue(std::string_view key) const {
    auto value = copyValue(key);
    if (!value) return std::nullopt;
    const std::string* text = value->string();
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace platform::telephony
