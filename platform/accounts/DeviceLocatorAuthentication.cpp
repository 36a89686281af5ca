#include "platform/accounts/DeviceLocatorAuthentication.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"

namespace platform::accounts {

namespace {

common::Result<DeviceLocatorAuthenticationResponse> answerFor(const Account& account) {
    const auto refused = [&] {
        return common::Unexpected(common::Error(kDeviceLocatorErrorDomain, 1, "the service refused account " + account.identifier));
    };
    auto service = common::plist::readFile(common::fs::hostPath(kDeviceLocatorServiceFile));
    if (!service) return refused();
    const common::Value* tokens = service->find("WipeTokens");
    const std::string* token = tokens && !account.identifier.empty() ? tokens->stringAt(account.identifier) : nullptr;
    if (!token) return refused();
    return DeviceLocatorAuthenticationResponse{*token};
}

}  // namespace

void sendDeviceLocatorAuthenticateRequest(const Account& account, common::Completion<DeviceLocatorAuthenticationResponse> completion) {
    Queue::global().async([answer = answerFor(account), completion = std::move(completion)]() mutable { std::move(completion)(std::move(answer)); });
}

}  // namespace platform::accounts
