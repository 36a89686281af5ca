#pragma once
// The subscribed-calendar payload's handler: the plainest account of the account-store family,
// installed, set aside and removed by the account base, asking nothing.

#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"

namespace tavrind {

class TGNewSubCalAccountPayloadHandler : public TGACAccountPayloadHandler {
public:
    using TGACAccountPayloadHandler::TGACAccountPayloadHandler;

    std::vector<std::string> accountTypeIdentifiers() const override { return {std::string(platform::accounts::kAccountTypeSubscribedCalendar)}; }
    std::optional<std::string> unhashedAccountIdentifier() const override;
    std::optional<platform::accounts::Account> accountFromPayload(const common::Array& responses) override;

protected:
    AccountErrors accountErrors() const override;
    std::optional<std::string> hostName() const override;
};

}  // namespace tavrind
