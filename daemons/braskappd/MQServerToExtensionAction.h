#pragma once
// The action that carries context data into an app the system opens: setting 1 holds its type
// (1: context data), setting 2 its context. The app answers through the shell; the handler
// runs once on the response queue with the answer, or with an error after the time-out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/shell/SceneAction.h"

namespace braskappd {

inline constexpr std::uint64_t kMQServerToExtensionActionTypeContextData = 1;

class MQServerToExtensionAction {
public:
    using Handler = platform::shell::SceneAction::Handler;

    MQServerToExtensionAction(std::uint64_t type, common::Value context, double timeout, platform::Queue responseQueue,
                              Handler handler);

    std::uint64_t type() const;
    common::Value context() const;
    // The action type under which the wrist UI framework routes the action to the app.
    static constexpr std::uint64_t GUICActionType() { return 8; }
    static std::optional<std::string> keyDescriptionForSetting(std::uint64_t setting);
    // Its settings by name, the context's data by size.
    std::string description() const;

    const std::shared_ptr<platform::shell::SceneAction>& sceneAction() const { return action_; }

private:
    std::shared_ptr<platform::shell::SceneAction> action_;
};

}  // namespace braskappd
