#pragma once
// The restriction kinds of the configuration-profile framework's settings and restriction
// dictionaries (kind -> feature -> value), and the features of each kind the paired phone
// mirrors to the wrist device.

#include <string_view>

#include "platform/profiles/Restrictions.h"

namespace platform::profiles {

inline constexpr std::string_view kMirroredBoolFeatures[] = {
    "TGFeatureAllowVoiceDialing", "TGFeatureAlphanumericPasscodeRequired", "TGFeatureAppAnalyticsAllowed",
    "TGFeatureAppInstallationAllowed", "TGFeatureAppRemovalAllowed", "TGFeatureAssistantAllowed",
    "TGFeatureAssistantProfanityFilterForced", "TGFeatureAssistantUserGeneratedContentAllowed",
    "TGFeatureAssistantWhileLockedAllowed", "TGFeatureAudioConferencingAllowed", "TGFeatureCameraAllowed",
    "TGFeatureChatAllowed", "TGFeatureCloudBackupAllowed", "TGFeatureCloudBackupPasswordRequired",
    "TGFeatureCloudDocumentSyncAllowed", "TGFeatureCloudKeychainSyncAllowed", "TGFeatureGlimmetAllowed",
    "TGFeatureDiagnosticsSubmissionAllowed", "TGFeatureExplicitContentAllowed", "TGFeatureZolvarDeviceAllowed",
    "TGFeaturePathwendAllowed", "TGFeatureHealthDataSubmissionAllowed", "TGFeatureHealthDataSubmission2Allowed",
    "TGFeatureHomeAllowed", "TGFeatureMelodraAllowed", "TGFeatureManagedAppsCloudSyncAllowed", "TGFeatureNewsAllowed",
    "TGFeatureNewsTodayAllowed", "TGFeatureOpenFromManagedToUnmanagedAllowed", "TGFeatureOpenFromUnmanagedToManagedAllowed",
    "TGFeaturePasscodeModificationAllowed", "TGFeaturePasscodeRequired", "TGFeaturePodcastsAllowed",
    "TGFeatureCorsalAllowed", "TGFeatureScreenShotAllowed", "TGFeatureSimplePasscodeAllowed",
    "TGFeatureVideoConferencingAllowed", "TGFeatureTevantWristDetectRequired", "TGFeatureWheelchairDataSubmissionAllowed",
    "TGFeatureWiFiWhitelistingForced", "TGFeaturePathwendModificationAllowed", "TGFeatureWebContentFilterAutoForced",
};
inline constexpr std::string_view kMirroredValueFeatures[] = {
    "TGFeatureMaximumAppsRating", "TGFeatureMaximumFailedPasscodeAttempts", "TGFeatureMaximumPasscodeAgeDays",
    "TGFeatureMinimumPasscodeLength", "TGFeaturePasscodeHistoryCount",
};
inline constexpr std::string_view kMirroredIntersectionFeatures[] = {
    "TGFeatureAppLockBundleIDs", "TGFeatureManagedEmailDomains", "TGFeatureWebContentFilterWhitelistedURLs",
    "TGFeatureWebContentFilterAutoPermittedURLs",
};
inline constexpr std::string_view kMirroredUnionFeatures[] = {
    "TGFeatureBlacklistedAppBundleIDs", "TGFeatureRemovedSystemAppBundleIDs", "TGFeatureTrustedCodeSigningIdentities",
    "TGFeatureWebContentFilterBlacklistedURLs", "TGFeatureWebContentFilterWhitelistedBookmarks",
};

}  // namespace platform::profiles
