#include "platform/checkpointvalues/CheckpointValues.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::checkpointvalues {

namespace {
std::filesystem::path valuesFile() { return common::fs::platformStateDir() / "checkpoint" / "values.plist"; }
}  // namespace

std::optional<common::Dictionary> copyValues() {
    auto values = common::plist::readDictionaryFile(valuesFile(), "the checkpoint values");
    return values ? std::optional<common::Dictionary>(std::move(*values)) : std::nullopt;
}

std::optional<common::Value> copyValue(std::string_view key) {
    auto values = copyValues();
    if (!values) return std::nullopt;
    auto it = values->find(key);
    return it == values->end() ? std::nullopt : std::optional<common::Value>(it->second);
}

common::Result<void> setValueForTesting(std::string_view key, common::Value value) {
    return common::plist::updateDictionaryFile(valuesFile(), "the checkpoint values",
                                               [&](common::Dictionary& values) { values[std::string(key)] = std::move(value); });
}

}  // namespace platform::checkpointvalues
