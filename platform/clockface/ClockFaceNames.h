#pragma once
// The clock-face framework's names: its services and the entitlement each checks, collections,
// preference domains and keys, notifications, and the daemon's home. Shared by the daemon and
// every client.

#include <string_view>

namespace platform::clockface {

// Services, each checking its own boolean entitlement when a connection arrives.
inline constexpr std::string_view kCollectionMachService = "com.tamsor.tiklotimekit.collections";
inline constexpr std::string_view kCollectionClientEntitlement = "com.tamsor.tiklotimekit.collections.client";
inline constexpr std::string_view kComplicationStoreMachService = "com.tamsor.tiklotimekit.complicationstore";
inline constexpr std::string_view kComplicationStoreClientEntitlement = "com.tamsor.tiklotimekit.complicationstore.client";
// Passes small requests on to the phone's clock-face service.
inline constexpr std::string_view kCompanionRelayMachService = "com.tamsor.tiklotimekit.companionrelay";
inline constexpr std::string_view kCompanionRelayClientEntitlement = "com.tamsor.tiklotimekit.companionrelay.client";
// Face snapshots: requests for them and notices of new ones.
inline constexpr std::string_view kFaceSnapshotMachService = "com.tamsor.tiklotimekit.facesnapshot";
inline constexpr std::string_view kFaceSnapshotClientEntitlement = "com.tamsor.tiklotimekit.facesnapshot.client";

// Collections.
inline constexpr std::string_view kCollectionIdentifierLibraryFaces = "LibraryFaces";
inline constexpr std::string_view kCollectionIdentifierAddableFaces = "AddableFaces";
// The complication collection whose sample data comes from the phone and goes back to it.
inline constexpr std::string_view kComplicationCollectionIdentifierRemoteComplications = "RemoteComplications";

// Preference domains (mobile user).
inline constexpr std::string_view kDaemonPreferencesDomain = "com.tamsor.tiklotimekitd";
inline constexpr std::string_view kFacePreferencesDomain = "com.tamsor.tiklotimekit.faces";
// The face library archive of earlier releases, in the face domain.
inline constexpr std::string_view kFacePreferencesFaceLibraryKey = "FaceLibrary";
inline constexpr std::string_view kFacePreferencesSelectedFaceIndexKey = "SelectedFaceIndex";
inline constexpr std::string_view kFacePreferencesFaceLibraryVersionKey = "FaceLibraryVersion";
// Internal builds only: whether internal faces are offered.
inline constexpr std::string_view kFacePreferencesShowInternalFacesKey = "ShowInternalFaces";
// The wearer's custom monogram (a string), in the face domain.
inline constexpr std::string_view kFacePreferencesCustomMonogramKey = "CustomMonogram";
// Debugging: faces of these styles (an array of numbers) render with a blank complication.
inline constexpr std::string_view kDebugSnapshotBlankComplicationStylesKey = "DebugSnapshotBlankComplicationStyles";

// System notifications.
inline constexpr std::string_view kDaemonDidLaunchNotification = "com.tamsor.tiklotimekit.daemon-did-launch";
inline constexpr std::string_view kShowInternalFacesChangedNotification = "com.tamsor.tiklotimekit.show-internal-faces-changed";
// In-process: the complication framework's request to drop what it caches.
inline constexpr std::string_view kClearCacheRequestNotification = "com.tamsor.complications.clear-cache-request";
// In-process notifications of the system-app state cache (platform::NotificationCenter).
inline constexpr std::string_view kSystemAppStateChangedNotification = "com.tamsor.tiklotimekit.system-app-state-changed";
inline constexpr std::string_view kSystemAppStateChangedWhileDaemonNotRunningNotification =
    "com.tamsor.tiklotimekit.system-app-state-changed-while-daemon-not-running";

// Where the daemon keeps its state.
inline constexpr std::string_view kHomeDirectory = "/var/mobile/Library/TikloTimeKit";
inline constexpr std::string_view kCacheDirectory = "/var/mobile/Library/Caches/com.tamsor.tiklotimekit";
// The framework's table of face styles.
inline constexpr std::string_view kFaceStylesPath = "/System/Library/TikloTimeKit/FaceStyles.plist";

// Face styles the daemon knows by number.
inline constexpr int kPhotosFaceStyle = 22;
inline constexpr int kPrideFaceStyle = 26;

}  // namespace platform::clockface
