#include "platform/checkpointvalues/CheckpointValues.h"

#include "platform/sharedstate/SharedStateFile.h"

namespace platform::checkpointvalues {

namespace {
const sharedstate::SharedStateFile& valuesFile() {
    static const sharedstate::SharedStateFile file("checkpoint", "values.plist");
    return file;
}
}  // namespace

std::optional<common::Dictionary> copyValues() {
    auto values = valuesFile().read();
    return values ? std::optional<common::Dictionary>(std::move(*values)) : std::nullopt;
}

std::optional<common::Value> copyValue(std::string_view key) {
    auto values = copyValues();
    if (!values) return std::nullopt;
    auto it = values->find(key);
    return it == values->end() ? std::nullopt : std::optional<common::Value>(it->second);
}

common::Result<void> setValueForTesting(std::string_view key, common::Value value) {
    return valuesFile().update([&](common::Dictionary& values) -> common::Result<void> {
        values[std::string(key)] = std::move(value);
        return {};
    });
}

}  // namespace platform::checkpointvalues
