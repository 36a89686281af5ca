#pragma once
// Names the call history database shares with its clients and with the sync helper: the
// helper's service, the store, notifications, record keys and update properties.

#include <string_view>

namespace platform::callhistory {

// The call-history sync helper's XPC service.
inline constexpr std::string_view kSyncHelperServiceIdentifier = "com.tamsor.CallLogFerry.sync";

inline constexpr std::string_view kLogSubsystem = "com.tamsor.callhistory";

// The store and the folder that holds it (device paths).
inline constexpr std::string_view kStoreDirectory = "/var/mobile/Library/DialmereDB";
inline constexpr std::string_view kStorePath = "/var/mobile/Library/DialmereDB/calls.sqlite";
inline constexpr std::string_view kMobileUserLibraryDirectory = "/var/mobile/Library";

// Local (in-process) notification of the gate keeper at the first unlock since boot.
inline constexpr std::string_view kDeviceUnlockedNotification = "kDialmereDeviceUnlockedNotification";
// Distributed notification after a call record was created, by any process.
inline constexpr std::string_view kCallRecordInsertedNotification = "kDialmereCallRecordInsertedNotification";

// The record field that holds the unique identifier, as predicates name it.
inline constexpr std::string_view kCallRecordUniqueIdKey = "unique_id";

// Keys of an update's property dictionary.
inline constexpr std::string_view kCallUpdatePropertyBytesUsed = "bytesOfDataUsed";
inline constexpr std::string_view kCallUpdatePropertyCallStatus = "callStatus";
inline constexpr std::string_view kCallUpdatePropertyOutgoingLocalParticipantUUID = "outgoingLocalParticipantUUID";
inline constexpr std::string_view kCallUpdatePropertyRead = "read";

// Service providers.
inline constexpr std::string_view kServiceProviderTelephony = "com.tamsor.Telephony";
inline constexpr std::string_view kServiceProviderVideo = "com.tamsor.Vizzo";

// Call statuses (bits) and categories.
inline constexpr unsigned kCallStatusAnswered = 0x1;
inline constexpr unsigned kCallStatusOutgoing = 0x2;
inline constexpr unsigned kCallStatusDeclined = 0x4;
inline constexpr unsigned kCallStatusMissed = 0x8;
inline constexpr unsigned kCallStatusCancelled = 0x10;
inline constexpr unsigned kCallCategoryAudio = 1;
inline constexpr unsigned kCallCategoryVideo = 2;

// Boot-up results of the data store.
enum class BootUpResult : unsigned char { Failed = 0, Persistent = 1, Temporary = 2 };

}  // namespace platform::callhistory
