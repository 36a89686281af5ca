#include "daemons/tavrind/writers/TGServerSideHacks.h"

#include <atomic>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using profiles::kGeneralLog;

constexpr const char* kRestrictionDomain = "com.tamsor.mobile.restriction";
constexpr const char* kProhibitAppInstallKey = "ProhibitAppInstall";
constexpr const char* kProhibitAppDeleteKey = "ProhibitAppDelete";
constexpr const char* kFIPSModeFilePath = "/var/mobile/Library/Preferences/enable_fips_mode";
constexpr std::string_view kFeatureFIPSVerificationForced = "TGFeatureFIPSVerificationForced";
constexpr std::string_view kSubmissionPreferenceChangedNotification = "com.tamsor.crashferry.SubmissionPreferenceChanged";

std::atomic<bool> gAllowExternalCalls{true};

int state(const Dictionary& d, std::string_view feature) { return profiles::restrictedBoolState(d, feature); }
bool changed(const Dictionary& a, const Dictionary& b, std::string_view feature) { return state(a, feature) != state(b, feature); }

// Tells the host-link daemon one restriction value; nothing when it cannot be reached.
void setBrockelRestriction(const char* key, bool prohibited) {
    hostlink::brockel_connection* connection = hostlink::brockel_connect();
    if (!connection) {
        kGeneralLog.error("Could not connect to brockeld to set %{public}s", key);
        return;
    }
    (void)hostlink::brockel_set_value(connection, std::string(kRestrictionDomain), key, common::Value(prohibited));
    hostlink::brockel_disconnect(connection);
}

}  // namespace

TGServerSideHacks& TGServerSideHacks::sharedHacks() {
    static TGServerSideHacks* const hacks = new TGServerSideHacks;
    return *hacks;
}

TGServerSideHacks::TGServerSideHacks() : brockelQueue_(platform::Queue::serial("TGBrockelOperationQueue")) {}

void TGServerSideHacks::setAllowHacksToCallExternalComponents(bool allow) { gAllowExternalCalls = allow; }

void TGServerSideHacks::applyServerSideChanges(const Dictionary&, const Dictionary&, const Dictionary& oldEffective, const Dictionary& newEffective) {
    if (!gAllowExternalCalls) {
        kGeneralLog.info("Not calling out to external components.");
        return;
    }
    if (changed(oldEffective, newEffective, profiles::kFeatureAppInstallationAllowed)) {
        const bool prohibited = state(newEffective, profiles::kFeatureAppInstallationAllowed) == 2;
        brockelQueue_.async([prohibited] { setBrockelRestriction(kProhibitAppInstallKey, prohibited); });
    }
    if (changed(oldEffective, newEffective, profiles::kFeatureAppRemovalAllowed)) {
        const bool prohibited = state(newEffective, profiles::kFeatureAppRemovalAllowed) == 2;
        brockelQueue_.async([prohibited] { setBrockelRestriction(kProhibitAppDeleteKey, prohibited); });
    }
    if (changed(oldEffective, newEffective, profiles::kFeatureHostPairingAllowed) && state(newEffective, profiles::kFeatureHostPairingAllowed) == 2)
        brockelQueue_.async([] { (void)hostlink::brockel_delete_pair_records(); });
    if (changed(oldEffective, newEffective, kFeatureFIPSVerificationForced)) {
        const auto marker = common::fs::hostPath(kFIPSModeFilePath);
        std::error_code ec;
        if (state(newEffective, kFeatureFIPSVerificationForced) == 1) {
            std::filesystem::create_directories(marker.parent_path(), ec);
            (void)common::fs::writeFileAtomically(marker, std::string_view(), 0644);
            kGeneralLog.notice("Turning on FIPS verification.");
        } else {
            std::filesystem::remove(marker, ec);
            kGeneralLog.notice("Turning off FIPS verification.");
        }
    }
    if (changed(oldEffective, newEffective, profiles::kFeatureDiagnosticsSubmissionAllowed) &&
        state(oldEffective, profiles::kFeatureDiagnosticsSubmissionAllowed) != 0)
        sendNotification(kSubmissionPreferenceChangedNotification);
}

void TGServerSideHacks::applyEffectiveSettingsToOtherSubsystems(const Dictionary&, const std::string*) {
    if (!gAllowExternalCalls) {
        kGeneralLog.info("Not calling out to external components.");
        return;
    }
    // The biometric state is never available on this device.
    kGeneralLog.info("Fingerprint unlock state is currently not available. Ignoring.");
}

}  // namespace tavrind
