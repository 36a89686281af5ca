#pragma once
// The Exchange account payload's handler, a member of the account-store family. It asks for the
// address, user name, password or certificate password the payload leaves out; checks the account
// with its server during preflight; runs the server's policy preflight while staging and turns
// the policy into the account's client restrictions (cleared again by unstaging and removal);
// installs the account with its identity (from a certificate payload of the profile or one
// embedded in the payload) and S/MIME identities; and, across an update, hands the old account's
// credential to the new one when both name the same address and host. Answers stay in the
// handler: the stored payload never holds them.

#include <map>
#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"

namespace tavrind {

class TGNewEASAccountPayloadHandler : public TGACAccountPayloadHandler {
public:
    using TGACAccountPayloadHandler::TGACAccountPayloadHandler;

    common::Array userInputFields() override;
    void setUserInputResponses(common::Array responses) override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> stageForInstallationWithInstaller(TGInstaller& installer, const InteractionClientRef& client) override;
    void unstageFromInstallationWithInstaller(TGInstaller& installer) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAsideWithInstaller(TGInstaller& installer) override;
    void unsetAside() override;
    void remove() override;

    std::vector<std::string> accountTypeIdentifiers() const override;
    std::optional<std::string> unhashedAccountIdentifier() const override;
    std::optional<platform::accounts::Account> accountFromPayload(const common::Array& responses) override;
    // A policy preflight's failure: 21000, skippable when the server could not be reached.
    static common::Error errorFromPolicyPreflightError(const common::Error& error);

protected:
    AccountErrors accountErrors() const override;
    common::Error accountError(std::int64_t offset) const override;
    std::optional<std::string> hostName() const override;

private:
    // The three identities an account is built with (keychain persistent IDs).
    struct Identities {
        std::optional<common::Bytes> identity, signing, encryption;
    };
    std::optional<std::string> effective(std::string_view promptKey, std::string_view payloadKey) const;
    bool isConfiguredWithSCEP() const;
    common::Result<std::optional<common::Bytes>> preflightTimeIdentity(const common::Array& responses);
    common::Result<std::optional<common::Bytes>> installTimeIdentity();
    common::Result<std::optional<common::Bytes>> embeddedIdentity(const std::optional<std::string>& password);
    common::Result<Identities> temporaryIdentities(const common::Array& responses, bool withIdentity);
    std::optional<platform::accounts::Account> buildAccount(const common::Array& responses, const Identities& identities);
    // Sets the account's client restrictions (empty clears them).
    std::optional<common::Error> setClientRestrictions(const platform::accounts::Account& account, const common::Dictionary& features, bool withTexts) const;
    void releaseDependencies(const Identities& identities) const;

    std::optional<platform::accounts::Account> account_;
    std::map<std::string, std::string, std::less<>> answers_;
    std::optional<platform::accounts::Account> setAsideDAAccount_;
    std::optional<std::string> setAsideAccountCredential_;
};

}  // namespace tavrind
