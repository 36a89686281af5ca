/*
 * Keeps the current out-of-band key and passes each change on to weakly held observers. Registry
 * notices, direct sets and clear() all end in setOOBKey, which stores the key before it tells
 * anyone, so an observer that asks the manager during the call sees the new value.
 */
#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"

#include <algorithm>

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/RegistryConstants.h"

namespace tiklowelko {

namespace companion = platform::companion;

OYOutOfBandKeyManager& OYOutOfBandKeyManager::sharedManager() {
    static auto* manager = new OYOutOfBandKeyManager();  // lives for the process
    return *manager;
}

OYOutOfBandKeyManager::OYOutOfBandKeyManager() {
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(
        companion::YEPairedDeviceRegistryDeviceOOBKeyDidChange, nullptr, std::nullopt,
        [this](const platform::Notification& notice) { oobKeyDidChange(notice); });
}

OYOutOfBandKeyManager::~OYOutOfBandKeyManager() { observation_.remove(); }

void OYOutOfBandKeyManager::addObserver(const std::shared_ptr<OYOOBKeyObserver>& observer) {
    if (!observer) return;
    // Drops dead entries and an earlier entry for the same observer, so adding twice still means
    // one call per change.
    std::erase_if(observers_, [&](const auto& weak) {
        auto held = weak.lock();
        return !held || held == observer;
    });
    observers_.push_back(observer);
}

void OYOutOfBandKeyManager::removeObserver(const OYOOBKeyObserver* observer) {
    std::erase_if(observers_, [&](const auto& weak) {
        auto held = weak.lock();
        return !held || held.get() == observer;
    });
}

void OYOutOfBandKeyManager::setOOBKey(std::optional<common::Bytes> key) {
    key_ = std::move(key);
    if (key_) OYSetupLog("oobKeyDidChange: a key of %zu bytes", key_->size());
    else OYSetupLog("oobKeyDidChange: no key");
    // A copy: an observer may add or remove observers while it is told.
    const auto observers = observers_;
    // The copy holds weak pointers, so an observer destroyed during the pass is skipped, while one
    // merely removed is still told this time.
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) observer->oobKeyDidChange(key_);
}

void OYOutOfBandKeyManager::clear() {
    OYSetupLog("Clearing OOB key!");
    setOOBKey(std::nullopt);
}

void OYOutOfBandKeyManager::oobKeyDidChange(const platform::Notification& notice) {
    const common::Value* key = notice.details.find(companion::YEPairedDeviceRegistryOOBKeyKey);
    // A notice with no key, or with a value that is not data, clears the stored key.
    setOOBKey(key && key->data() ? std::optional<common::Bytes>(*key->data()) : std::nullopt);
}

}  // namespace tiklowelko
