#pragma once
// The Google mail payload's handler: one Google account of the mail framework, named in the
// stored payload by its managed tag. It asks nothing and keeps no password; an update removes
// the account and rebuilds it from the payload should the update fail.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGGmailAccountPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

    // The account's description for the mail framework; none without an e-mail address.
    std::optional<common::Dictionary> accountDictionary(bool installedByMDM) const;

private:
    std::optional<std::string> unhashedAccountIdentifier() const;
    common::Result<void> installAccount(const common::Dictionary& dictionary);
    void removeAccounts();

    std::optional<common::Dictionary> setAsideAccountDictionary_;
};

}  // namespace tavrind
