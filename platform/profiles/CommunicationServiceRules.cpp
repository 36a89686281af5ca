#include "platform/profiles/CommunicationServiceRules.h"

#include "platform/accounts/AccountStore.h"

namespace platform::profiles {

std::optional<std::string> defaultAppBundleIDForCommunicationServiceType(std::string_view serviceType, std::string_view accountIdentifier) {
    for (const accounts::Account& account : accounts::AccountStore().accounts()) {
        if (account.identifier != accountIdentifier) continue;
        const common::Value* rules = account.accountProperty(kCommunicationServiceRulesKey);
        const common::Value* handlers = rules ? rules->find(kDefaultServiceHandlersKey) : nullptr;
        const std::string* app = handlers ? handlers->stringAt(serviceType) : nullptr;
        return app ? std::optional<std::string>(*app) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::profiles
