#pragma once
// Pushes restriction and settings changes into the subsystems that keep their own switches:
// the host-link daemon's app installation and deletion values and its pairing records, the
// FIPS verification marker, the diagnostics-submission notice. Best effort: a failure is logged
// and the remaining steps still run. While external calls are disallowed (the migrator's pass),
// nothing is pushed.

#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace tavrind {

class TGServerSideHacks {
public:
    static TGServerSideHacks& sharedHacks();
    static void setAllowHacksToCallExternalComponents(bool allow);

    void applyServerSideChanges(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions,
                                const common::Dictionary& oldEffectiveUserSettings, const common::Dictionary& newEffectiveUserSettings);
    void applyEffectiveSettingsToOtherSubsystems(const common::Dictionary& effectiveUserSettings, const std::string* passcode);

    // Rewrites the web content filter's configuration from the effective settings and the
    // user's bookmarks; reports whether it changed and whether its mechanism (allow-list only or
    // automatic filter) did.
    void recomputeWebContentFilterEffectiveUserSettings(const common::Dictionary& effectiveUserSettings, bool* outEffectiveChangeDetected,
                                                        bool* outMechanismChangedDetected);
    // Whether the filter's settings screen applies: the automatic filter is forced or an allow-list is set.
    static bool isWebContentFilterUIActive(const common::Dictionary& effectiveUserSettings);

    // The user's grace-period setting follows the key bag's when they differ.
    void applyGracePeriodSettingFromKeybagToUserSettings();
    // Diagnostics submission and app analytics off, as the user's settings.
    void resetSettings();
    // After a carrier profile's installation: the carrier's "HDVideoUpload" preference (false
    // when absent) becomes the user's setting for HD uploads over cellular.
    void checkCarrierBundleRelatedSettings();
    // The network-extension store's per-app VPN and managed-app rules from the managed apps.
    void recomputeAppRulesForNetworkExtension();

    // Host-link calls run here, one at a time.
    const platform::Queue& brockelOperationQueue() const { return brockelQueue_; }

private:
    TGServerSideHacks();
    platform::Queue brockelQueue_;
};

}  // namespace tavrind
