#pragma once
// The single sign-on payload's handler: a Kerberos account type of its own with one account for
// the user's principal, the URL prefixes and the apps that may use it, and optionally an
// identity of the profile. A failed installation takes back what it made.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGSingleSignOnPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Array userInputFields() override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;

private:
    const common::Dictionary* kerberosInfo() const;
    std::string kerberosString(std::string_view key) const;
    std::string principalName() const;
    void rollBack();
};

}  // namespace tavrind
