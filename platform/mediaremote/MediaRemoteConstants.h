#pragma once
// The wrist media remote framework's names and values: the daemon's service and channel, the
// message types and time-outs of the media-remote channel, the command-result keys, the
// now-playing dictionary keys and the trace-point codes.

#include <cstdint>
#include <string_view>

namespace platform::mediaremote {

inline constexpr std::string_view kServiceName = "com.tamsor.tiklomediaremoted";
inline constexpr std::string_view kChannel = "com.tamsor.private.ferrit.mediaremote";
// Boolean entitlement of the processes the daemon serves (its commands drive the phone's player).
inline constexpr std::string_view kClientEntitlement = "com.tamsor.tiklomediaremoted.client";
inline constexpr std::string_view kPreferencesDomain = "com.tamsor.tiklomediaremoted";

enum MessageType : std::uint16_t {
    kSendCommand = 1,
    kGetState = 2,
    kCommandResult = 3,
    kSetState = 4,
    kGetArtwork = 5,
    kSetArtwork = 6,
    kPrewarmSystemMusicApp = 7,
    kSetCloudAvailability = 8,
    kGetCloudAvailability = 9,
    kGetProxiedOrigins = 14,
    kSetProxiedOrigins = 15,
    kDiscoverAndConnectEndpoints = 16,
    kUpdateProxiedOrigins = 17,
};

// Seconds.
inline constexpr double kMediaRemoteStateMessageTimeout = 30;
inline constexpr double kMediaRemoteCommandMessageTimeout = 5;
inline constexpr double kPrewarmSystemMusicAppMessageTimeout = 10;

inline constexpr std::string_view kCompanionCloudAvailabilityDidChangeNotification =
    "com.tamsor.tiklomediaremoted.CompanionCloudAvailabilityDidChange";

// The command-result dictionary an XPC client receives.
inline constexpr std::string_view kCommandResultCodesKey = "YMRCommandResultCodes";
inline constexpr std::string_view kCommandResultErrorKey = "YMRCommandResultError";

// Command options and handler statuses of the media remote-control framework.
inline constexpr std::string_view kOptionDestinationAppDisplayID = "kMRMediaRemoteOptionDestinationAppDisplayID";
inline constexpr std::int32_t kHandlerStatusSuccess = 0;
inline constexpr std::int32_t kHandlerStatusNoSuchContent = 1;  // the origin has no command handler
inline constexpr std::int32_t kHandlerStatusCommandFailed = 2;

// Now-playing dictionary keys.
inline constexpr std::string_view kNowPlayingInfoTitle = "kMRMediaRemoteNowPlayingInfoTitle";
inline constexpr std::string_view kNowPlayingInfoAlbum = "kMRMediaRemoteNowPlayingInfoAlbum";
inline constexpr std::string_view kNowPlayingInfoArtist = "kMRMediaRemoteNowPlayingInfoArtist";
inline constexpr std::string_view kNowPlayingInfoDuration = "kMRMediaRemoteNowPlayingInfoDuration";
inline constexpr std::string_view kNowPlayingInfoElapsedTime = "kMRMediaRemoteNowPlayingInfoElapsedTime";
inline constexpr std::string_view kNowPlayingInfoPlaybackRate = "kMRMediaRemoteNowPlayingInfoPlaybackRate";
inline constexpr std::string_view kNowPlayingInfoIsMusicApp = "kMRMediaRemoteNowPlayingInfoIsMusicApp";
inline constexpr std::string_view kNowPlayingInfoIsPlayingRadio = "kMRMediaRemoteNowPlayingInfoIsPlayingRadio";
inline constexpr std::string_view kNowPlayingInfoUniqueIdentifier = "kMRMediaRemoteNowPlayingInfoUniqueIdentifier";
inline constexpr std::string_view kNowPlayingInfoArtworkData = "kMRMediaRemoteNowPlayingInfoArtworkData";
inline constexpr std::string_view kAugmentedNowPlayingInfoCompanionItemPersistentID =
    "YMRAugmentedNowPlayingInfoCompanionItemPersistentID";
inline constexpr std::string_view kAugmentedNowPlayingInfoAlbumPersistentID = "YMRAugmentedNowPlayingInfoAlbumPersistentID";
inline constexpr std::string_view kAugmentedNowPlayingInfoArtworkDataDigest = "YMRAugmentedNowPlayingInfoArtworkDataDigest";

// Aggregate-statistics counters of commands that failed.
inline constexpr std::string_view kCommandFailedToSendCounter = "com.tamsor.tiklomediaremoted.command.failedToSend";
inline constexpr std::string_view kCommandRanOutOfTimeCounter = "com.tamsor.tiklomediaremoted.command.ranOutOfTime";

// The message centre's error domain; code 23: the message ran out of time (the link's own
// time-out, code 20 of its domain, reaches the centre's delegate as this).
inline constexpr std::string_view kMessageCenterErrorDomain = "YMRWYNMessageCenterErrorDomain";
inline constexpr std::int64_t kMessageCenterErrorTimedOut = 23;

// Kernel trace points of the daemon's message flow.
enum TracePointCode : std::uint32_t {
    kTraceCommandStarted = 0x2BBB0050,
    kTraceNowPlayingInfoPushed = 0x2BBB0054,
    kTraceApplicationInfoPushed = 0x2BBB0058,
    kTraceSupportedCommandsPushed = 0x2BBB005C,
    kTraceCommandSent = 0x2BBB00A0,
    kTraceGetStateSent1 = 0x2BBB00A4,
    kTraceGetArtworkSent = 0x2BBB00A8,
    kTraceGetStateSent2 = 0x2BBB00AC,
    kTraceGetStateSent3 = 0x2BBB00B0,
    kTraceCommandReplied = 0x2BBB00B4,
    kTraceSetStateNowPlayingInfo = 0x2BBB00B8,
    kTraceSetArtwork = 0x2BBB00BC,
    kTraceSetStateApplicationInfo = 0x2BBB00C0,
    kTraceSetStateSupportedCommands = 0x2BBB00C4,
    kTraceSetStatePlaybackQueue = 0x2BBB00FC,
};

}  // namespace platform::mediaremote
