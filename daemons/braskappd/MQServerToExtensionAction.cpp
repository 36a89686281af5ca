#include "daemons/braskappd/MQServerToExtensionAction.h"

namespace braskappd {

namespace {

constexpr const char* kTypeSetting = "1";
constexpr const char* kContextSetting = "2";

// Data is shown by its size: context data belongs to the app.
std::string describe(const common::Value& value) {
    if (value.data()) return "<" + std::to_string(value.data()->size()) + " bytes>";
    if (const common::Dictionary* dictionary = value.dictionary()) {
        std::string out = "{";
        for (const auto& [key, element] : *dictionary) out += (out.size() > 1 ? ", " : "") + key + " = " + describe(element);
        return out + "}";
    }
    return value.description();
}

}  // namespace

MQServerToExtensionAction::MQServerToExtensionAction(std::uint64_t type, common::Value context, double timeout,
                                                     platform::Queue responseQueue, Handler handler)
    : action_(std::make_shared<platform::shell::SceneAction>(
          common::Dictionary{{kTypeSetting, common::Value::uint64(type)}, {kContextSetting, std::move(context)}}, timeout,
          std::move(responseQueue), std::move(handler))) {}

std::uint64_t MQServerToExtensionAction::type() const {
    auto found = action_->settings().find(kTypeSetting);
    return found == action_->settings().end() ? 0 : found->second.asUInt64().value_or(0);
}

common::Value MQServerToExtensionAction::context() const {
    auto found = action_->settings().find(kContextSetting);
    return found == action_->settings().end() ? common::Value() : found->second;
}

std::optional<std::string> MQServerToExtensionAction::keyDescriptionForSetting(std::uint64_t setting) {
    if (setting == 1) return "type";
    if (setting == 2) return "context";
    return std::nullopt;
}

std::string MQServerToExtensionAction::description() const {
    return "<MQServerToExtensionAction " + *keyDescriptionForSetting(1) + " = " + std::to_string(type()) + "; " +
           *keyDescriptionForSetting(2) + " = " + describe(context()) + ">";
}

}  // namespace braskappd
