#pragma once
// Pushes restriction and settings changes into the subsystems that keep their own switches:
// the host-link daemon's app installation and deletion values and its pairing records, encrypted
// backup, fetching while roaming, the FIPS verification marker, the diagnostics-submission
// notice, the assistant's switches, the keychain-sync circle, the photo library's sharing
// switches, the maker accounts' cloud data classes, automatic time, the key bag's failed-attempt
// limit and grace period, the browser's and cookie storage's policy and the managed books'
// backup. Best effort: a failure is logged and the remaining steps still run. While external
// calls are disallowed (the migrator's pass), nothing is pushed.

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace tavrind {

// The browser's cookie policies, as its preferences name them.
inline constexpr std::string_view kCookieAcceptPolicyAlways = "Always";
inline constexpr std::string_view kCookieAcceptPolicyNever = "Never";
inline constexpr std::string_view kCookieAcceptPolicyOnlyFromMainDocumentDomain = "OnlyFromMainDocumentDomain";
inline constexpr std::string_view kCookieAcceptPolicyExclusivelyFromMainDocumentDomain = "ExclusivelyFromMainDocumentDomain";
inline constexpr std::string_view kCorsalCookiePolicyChangedNotification = "com.tamsor.tavrin.corsalcookiepolicychanged";

class TGServerSideHacks {
public:
    static TGServerSideHacks& sharedHacks();
    static void setAllowHacksToCallExternalComponents(bool allow);
    // The host link's backups are encrypted exactly when the effective settings require it;
    // pushed whether or not external calls are allowed.
    static void setRequiresEncryptedBackupWithEffectiveUserSettings(const common::Dictionary& effectiveUserSettings);

    void applyServerSideChanges(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions,
                                const common::Dictionary& oldEffectiveUserSettings, const common::Dictionary& newEffectiveUserSettings);
    // `restrictions` are the combined ones the settings come from. A grace period the key bag
    // refuses is written back into the settings as the one in force.
    void applyEffectiveSettingsToOtherSubsystems(common::Dictionary& effectiveUserSettings, const common::Dictionary& restrictions,
                                                 const std::string* passcode);

    // When the restrictions' grace period changed, the effective one goes into `settings` (the
    // user's) where they hold another; whether it did. So the user's setting is the period in
    // force, and stays so once the restriction goes.
    static bool applyEffectiveSettingsToSettings(const common::Dictionary& effectiveUserSettings, common::Dictionary& settings,
                                                 const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions);

    // Rewrites the web content filter's configuration from the effective settings and the
    // user's bookmarks; reports whether it changed and whether its mechanism (allow-list only or
    // automatic filter) did.
    void recomputeWebContentFilterEffectiveUserSettings(const common::Dictionary& effectiveUserSettings, bool* outEffectiveChangeDetected,
                                                        bool* outMechanismChangedDetected);
    // Whether the filter's settings screen applies: the automatic filter is forced or an allow-list is set.
    static bool isWebContentFilterUIActive(const common::Dictionary& effectiveUserSettings);

    // Rewrites each allowed app's options (an app-lock payload's win over a client's; the first
    // client's over later ones) and the entries of the apps the effective app-lock list names;
    // whether that effective list changed. Runs on the restriction writer's queue, which hands
    // in the client truths.
    bool recomputeAppOptions(const common::Dictionary& effectiveUserSettings, const common::Dictionary& systemClientRestrictions,
                             const common::Dictionary& userClientRestrictions);

    // After a profile's installation or removal: the network extension's app rules, the app
    // options and the web content filter, each change announced when asked.
    void recomputeHacksAfterProfileChanges(const common::Dictionary& effectiveUserSettings, bool sendNotifications);

    // The user's grace-period setting follows the key bag's when they differ.
    void applyGracePeriodSettingFromKeybagToUserSettings();
    // Diagnostics submission and app analytics off, as the user's settings.
    void resetSettings();
    // After a carrier profile's installation: the carrier's "HDVideoUpload" preference (false
    // when absent) becomes the user's setting for HD uploads over cellular.
    void checkCarrierBundleRelatedSettings();
    // The network-extension store's per-app VPN and managed-app rules from the managed apps.
    void recomputeAppRulesForNetworkExtension();

    // The policy a cookie setting (a number, none when unset) stands for.
    static std::string_view cookieAcceptPolicyForSetting(const std::optional<common::Value>& setting);

    // Host-link calls run here, one at a time.
    const platform::Queue& brockelOperationQueue() const { return brockelQueue_; }

private:
    TGServerSideHacks();
    // The browser's cookie policy follows the effective setting; a change is announced.
    void applyCookiePolicy(const common::Dictionary& effectiveUserSettings);
    void applyGracePeriod(common::Dictionary& effectiveUserSettings, const std::optional<std::string>& passcode);
    // The managed books stay out of backups when their backup is disallowed.
    void applyManagedBooksBackupExclusion(const common::Dictionary& effectiveUserSettings);
    platform::Queue brockelQueue_;
};

}  // namespace tavrind
