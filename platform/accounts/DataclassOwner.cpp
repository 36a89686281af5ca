#include "platform/accounts/DataclassOwner.h"

namespace platform::accounts {

common::Value DataclassAction::toValue() const {
    return common::Dictionary{{"Type", common::Value::int64(static_cast<std::int64_t>(type))}, {"Destructive", destructive}};
}

std::optional<DataclassAction> DataclassAction::fromValue(const common::Value& value) {
    auto type = value.int64At("Type");
    if (!type) return std::nullopt;
    return DataclassAction{static_cast<DataclassActionType>(*type), value.boolAt("Destructive").value_or(false)};
}

common::Value actionsValue(const std::optional<std::vector<DataclassAction>>& actions) {
    if (!actions) return common::Value();
    common::Array list;
    for (const DataclassAction& action : *actions) list.push_back(action.toValue());
    return list;
}

std::optional<std::vector<DataclassAction>> actionsFromValue(const common::Value& value) {
    if (!value.array()) return std::nullopt;
    std::vector<DataclassAction> actions;
    for (const common::Value& item : *value.array())
        if (auto action = DataclassAction::fromValue(item)) actions.push_back(*action);
    return actions;
}

}  // namespace platform::accounts
