#pragma once
// The maker-account framework's setup assistant and its delegate services: plug-ins whose
// principal class derives from SetupAssistantDelegateService (the assistant finds it by that
// type). The assistant asks each for the identifier its parameters travel under and for its
// request parameters, sends one setup request to the setup server, hands each service its part
// of the answer, and may declare the whole setup failed at any time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/runtime/Runtime.h"

namespace platform::accounts {

inline constexpr std::string_view kSetupAssistantPluginsFolder = "/System/Library/SetupAssistantPlugins";

class SetupAssistantDelegateService : public runtime::Object {
public:
    using Handler = std::function<void(bool success, std::optional<common::Error> error)>;

    virtual std::string delegateServiceIdentifier() = 0;
    virtual common::Dictionary accountSetupRequestParameters() = 0;
    virtual void completeSetup(const common::Dictionary& responseParameters, Handler handler) = 0;
    virtual void setupOperationFailed() = 0;
};

}  // namespace platform::accounts
