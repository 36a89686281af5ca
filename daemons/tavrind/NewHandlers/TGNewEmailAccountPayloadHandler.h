#pragma once
// The mail account payload's handler: an IMAP or POP account with its outgoing SMTP account in
// the mail framework, both checked with their servers during preflight (a refused login asks
// again, an unreachable server lets the installation go on). The incoming account's managed tag
// names the installed pair in the stored payload; a keychain record ("TGEmailAccount", by payload
// UUID) keeps both account descriptions, passwords included, so an update can take the pair
// down and put it back. Passwords reach only the keychain and the account's own servers.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/accounts/AccountStore.h"

namespace tavrind {

class TGNewEmailAccountPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Array userInputFields() override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

    // The account descriptions the mail framework gets, with the answers in `responses`.
    common::Result<common::Dictionary> incomingAccountInfo(const common::Array& responses, bool isPreflight);
    common::Dictionary outgoingAccountInfo(const common::Array& responses) const;
    // "type|host" and "|user" when there is one; none without type or host.
    static std::optional<std::string> unhashedAccountIdentifier(const std::optional<std::string>& type, const std::optional<std::string>& host,
                                                                const std::optional<std::string>& user);
    // A validator error as the handler reports it: 1043-1045 → 7000 and 1032 → 7001 (retryable),
    // 1030 → 7002 (skippable), anything else 7002 (fatal).
    static common::Error errorFromValidationError(const common::Error& validationError);

private:
    std::optional<std::string> answerOr(const common::Array& responses, std::string_view promptKey, std::string_view payloadKey) const;
    std::string accountDescription() const;
    common::Result<std::optional<common::Bytes>> smimePersistentID(std::string_view uuidKey, bool isPreflight, std::string_view notFoundKey,
                                                                   std::string_view badKey);
    // Each address of the incoming account signs and encrypts with the identities its description
    // names; the stored payload keeps them.
    void setIdentityReferences(platform::accounts::Account& account, const common::Dictionary& incoming);
    // Creates the pair and its keychain record; the incoming account's managed tag.
    std::string installPair(const common::Dictionary& incoming, const common::Dictionary& outgoing, bool managed);
    void removePair();

    std::optional<common::Dictionary> setAsideAccountInfo_;
    bool wasInstalledByMDM_ = false;
};

}  // namespace tavrind
