#pragma once
// The CalDAV, CardDAV and LDAP account payloads' handlers: one design, told apart by a member
// table. Each asks for the user name and password the payload leaves out, checks the account
// with its server before installation (a refused password asks again; a server that cannot be
// reached lets the installation go on) and installs the account through the account base.
// Answers stay in the handler; they never reach the payload the stub keeps.
// The printing payload's handler overrides nothing.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"

namespace tavrind {

class TGDAVAccountPayloadHandler : public TGACAccountPayloadHandler {
public:
    // What tells the three apart.
    struct Member {
        std::string_view kind;  // in log lines
        std::string_view accountType;
        std::string_view dataclasses[2];  // switched on, in order; empty entries skipped
        // Payload keys.
        std::string_view hostKey, usernameKey, passwordKey, useSSLKey, descriptionKey, portKey, principalURLKey;
        // Prompts.
        std::string_view usernamePromptKey, passwordPromptKey, usernameDescriptionKey, passwordDescriptionKey;
        std::string_view usernamePlaceholderKey, passwordPlaceholderKey;
        std::int64_t promptFlags;
        bool hasPortAndPrincipalURL, hasCommunicationServiceRules, hasSearchSettings, autodiscoversWhenReplacing;
        std::string_view unhashedPrefix;
        AccountErrors errors;
    };

    TGDAVAccountPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner, const Member& member)
        : TGACAccountPayloadHandler(std::move(payload), std::move(owner)), member_(member) {}

    common::Array userInputFields() override;
    void setUserInputResponses(common::Array responses) override;
    common::Result<void> preflightUserInputResponses(const common::Array& responses) override;
    std::vector<std::string> accountTypeIdentifiers() const override { return {std::string(member_.accountType)}; }
    std::optional<std::string> unhashedAccountIdentifier() const override;

    // The account as the installation would save it, with these answers.
    std::optional<platform::accounts::Account> accountFromPayload(const common::Array& responses) override;

protected:
    AccountErrors accountErrors() const override { return member_.errors; }
    std::optional<std::string> hostName() const override;

private:
    std::optional<std::string> payloadString(std::string_view key) const;
    // The answer under `promptKey` in `responses`, else the payload's value under `payloadKey`.
    std::optional<std::string> effective(const common::Array& responses, std::string_view promptKey, std::string_view payloadKey) const;

    const Member& member_;
    std::optional<std::string> answeredUsername_, answeredPassword_;
};

class TGNewCalDAVAccountPayloadHandler : public TGDAVAccountPayloadHandler {
public:
    TGNewCalDAVAccountPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner);
};

class TGNewCardDAVAccountPayloadHandler : public TGDAVAccountPayloadHandler {
public:
    TGNewCardDAVAccountPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner);
};

class TGNewLDAPAccountPayloadHandler : public TGDAVAccountPayloadHandler {
public:
    TGNewLDAPAccountPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner);
};

class TGInkwendPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;
};

}  // namespace tavrind
