#pragma once
// The helper's preference domain and the names its components share: notifications between
// them and the keys of their user info.

#include <string_view>

#include "common/prefs/Preferences.h"
#include "platform/callhistory/CHTransaction.h"

namespace calllogferry {

inline constexpr std::string_view kPreferenceDomain = "com.tamsor.CallLogFerry";

// The helper's own domain (mobile's); a domain that cannot be opened reads as empty.
common::prefs::Preferences& helperPreferences();

inline constexpr std::string_view kTransactionAddedNotification = "kDialmereTransactionAddedNotification";
inline constexpr std::string_view kTransactionCountKey = "kCHTransactionCountKey";
inline constexpr std::string_view kTransactionUpdateKey = "kCHTransactionUpdateKey";

inline constexpr std::string_view kStartVaporelSyncNotification = "kDeduVirurezStartVaporelSyncNotification";
inline constexpr std::string_view kFetchChangesNotification = "kDialmereFetchChangesNotification";
inline constexpr std::string_view kMergeRemoteTransactionsNotification = "kDialmereMergeRemoteTransactionsNotification";
inline constexpr std::string_view kRemoteTransactionsAppliedNotification = "kDialmereRemoteTransactionsAppliedNotification";
// In a notification's user info: an array of data, each a transaction's archive.
inline constexpr std::string_view kRemoteTransactionsKey = "kCHRemoteTransactionsKey";
inline constexpr std::string_view kSyncSourceKey = "kCHSyncSourceKey";
inline constexpr std::string_view kChangeTokenKey = "kCHChangeTokenKey";
inline constexpr std::string_view kMoreTransactionsComingKey = "kCHMoreTransactionsComingKey";
inline constexpr std::string_view kMergeTransactionsResultKey = "kCHMergeTransactionsResultKey";

inline constexpr std::string_view kReadyNotification = "kCallLogFerryReadyNotification";
inline constexpr std::string_view kRemoteUpdateReadNotification = "kDialmereDatabaseRemoteUpdateReadNotification";

// Transactions as a notification carries them, and back (elements that are no transaction's
// archive are left out).
common::Value transactionsValue(const platform::callhistory::CHTransactions& transactions);
platform::callhistory::CHTransactions transactionsFromValue(const common::Array& list);

}  // namespace calllogferry
