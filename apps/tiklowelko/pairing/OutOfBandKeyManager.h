#pragma once
// The one holder of the out-of-band pairing key the registry made for the pairing on offer. It
// takes each key from the registry's key-change notice and hands every change to its observers
// (the movie controller, the pairing screen), on the calling thread. The key is secret: it goes
// to the observers and the payload builder only, and the log sees its length alone.

#include <memory>
#include <optional>
#include <vector>

#include "common/value/Value.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklowelko {

class OYOOBKeyObserver {
public:
    virtual ~OYOOBKeyObserver() = default;
    // None when the key was cleared.
    virtual void oobKeyDidChange(const std::optional<common::Bytes>& key) = 0;
};

class OYOutOfBandKeyManager {
public:
    static OYOutOfBandKeyManager& sharedManager();
    OYOutOfBandKeyManager();
    ~OYOutOfBandKeyManager();
    OYOutOfBandKeyManager(const OYOutOfBandKeyManager&) = delete;
    OYOutOfBandKeyManager& operator=(const OYOutOfBandKeyManager&) = delete;

    // Held weakly: an observer that goes away drops out by itself.
    void addObserver(const std::shared_ptr<OYOOBKeyObserver>& observer);
    void removeObserver(const OYOOBKeyObserver* observer);

    const std::optional<common::Bytes>& oobKey() const { return key_; }
    void setOOBKey(std::optional<common::Bytes> key);
    void clear();

private:
    void oobKeyDidChange(const platform::Notification& notice);

    std::optional<common::Bytes> key_;
    std::vector<std::weak_ptr<OYOOBKeyObserver>> observers_;
    platform::NotificationCenter::Observation observation_;
};

}  // namespace tiklowelko
