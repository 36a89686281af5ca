#pragma once
// Sync result codes and sync sources with their names for logs.

#include <cstdint>
#include <string_view>

#include "common/core/Callback.h"
#include "common/value/Value.h"

namespace calllogferry {

enum class SyncResult : std::uint8_t { Unknown = 0, Success = 1, DeviceNotUnlocked = 2, NoActiveAccount = 3, OperationInProgress = 4 };
std::string_view syncResultName(SyncResult result);
using SyncCompletion = common::OnceCallback<void(SyncResult, std::string)>;

enum class SyncSource : std::uint8_t { Unknown = 0, Vaporel = 1, Wyn = 2 };
std::string_view syncSourceName(SyncSource source);
// A user-info value as a source: missing, not a number, or outside 1..2 is Unknown.
SyncSource parseSyncSource(const common::Value* value);

}  // namespace calllogferry
