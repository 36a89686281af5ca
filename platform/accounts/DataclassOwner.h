#pragma once
// The accounts daemon's plug-in interface for data-class owners, as the daemon and its
// plug-ins meet it through the object runtime: the owner's principal class adopts
// kDataclassOwnerProtocol and answers the selectors below. Accounts travel as their records
// (Account::toValue), children as an array of records; a list of actions as an array of
// {"Type": n, "Destructive": bool}, none as null.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::accounts {

inline constexpr std::string_view kDataclassOwnerProtocol = "ACDDataclassOwnerProtocol";
// Where the daemon finds owner bundles.
inline constexpr std::string_view kDataclassOwnersFolder = "/System/Library/Accounts/DataclassOwners";

// Class method: an array of the data-class names the owner answers for.
inline constexpr std::string_view kSelectorDataclasses = "dataclasses";
// (account, data class) -> actions.
inline constexpr std::string_view kSelectorActionsForAdding = "actionsForAddingAccount:forDataclass:";
inline constexpr std::string_view kSelectorActionsForEnabling = "actionsForEnablingDataclassOnAccount:forDataclass:";
inline constexpr std::string_view kSelectorActionsForDisabling = "actionsForDisablingDataclassOnAccount:forDataclass:";
inline constexpr std::string_view kSelectorActionsForDeleting = "actionsForDeletingAccount:forDataclass:";
// (action, account, children, data class) -> bool.
inline constexpr std::string_view kSelectorPerformAction = "performAction:forAccount:withChildren:forDataclass:";

// The data-class action types.
enum class DataclassActionType : std::int64_t {
    Cancel = 0,
    MergeSyncDataIntoLocalData = 1,
    MergeLocalDataIntoSyncData = 2,
    DeleteSyncData = 3,
    KeepLocalData = 4,
    MergeLocalDataIntoSyncDataAndDisableLocal = 5,
    DeleteLocalData = 6,
};

struct DataclassAction {
    DataclassActionType type = DataclassActionType::Cancel;
    bool destructive = false;

    common::Value toValue() const;
    static std::optional<DataclassAction> fromValue(const common::Value& value);
    friend bool operator==(const DataclassAction&, const DataclassAction&) = default;
};

// Null for none.
common::Value actionsValue(const std::optional<std::vector<DataclassAction>>& actions);
std::optional<std::vector<DataclassAction>> actionsFromValue(const common::Value& value);

}  // namespace platform::accounts
