#pragma once
// The call-history sync helper's object-proxy interface `SyncProtocol`, served at
// kSyncHelperServiceIdentifier to processes entitled kSyncAllowEntitlement (boolean reading).
// Transactions travel as one keyed archive of an array of CHTransaction (the interface admits
// no other class); migrated calls as an array of data, each a keyed archive of call records.

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/callhistory/CHTransaction.h"
#include "platform/ipc/ProxyInterface.h"

namespace platform::callhistory {

inline constexpr std::string_view kSyncAllowEntitlement = "com.tamsor.DeduVirurez.sync.allow";

inline constexpr std::string_view kResetCallTimersSelector = "resetCallTimers:";                 // -> bool
inline constexpr std::string_view kAppendTransactionsSelector = "appendTransactions:";           // one way
inline constexpr std::string_view kSyncSelector = "sync:";                                       // -> string
inline constexpr std::string_view kClearSyncTokenSelector = "clearSyncToken:";                   // -> string
inline constexpr std::string_view kMigrateCallDBSelector = "migrateCallDB:withReply:";           // [data] -> bool
inline constexpr std::string_view kBootUpSelector = "bootUp:";                                   // -> 8-bit result
inline constexpr std::string_view kMoveCallsFromTempDatabaseSelector = "moveCallsFromTempDatabase";  // one way

const ipc::ProxyInterface& syncProtocol();

// The argument of appendTransactions:, and back (only arrays of transactions decode).
common::Result<common::Value> archiveTransactionsArgument(const CHTransactions& transactions);
common::Result<CHTransactions> transactionsFromArgument(const common::Value& argument);
// One element of migrateCallDB:withReply:'s array: a keyed archive of an array of calls, as
// binary property-list data; and the calls it holds (arrays and call records only).
common::Result<common::Bytes> archiveCallsForMigration(const std::vector<CHRecentCall>& calls);
common::Result<std::vector<CHRecentCall>> callsFromMigrationData(const common::Bytes& data);

}  // namespace platform::callhistory
