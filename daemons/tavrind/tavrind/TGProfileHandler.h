#pragma once
// The handler of one profile: it drives one payload handler per payload, in payload order. It
// asks the user once, through the interaction client, for everything its payloads prompt for,
// stages and installs the payload handlers, and undoes its own steps when one fails; it also
// sets a replaced profile aside, restores it, and removes an installed one. Lives for one
// installer operation, on the worker queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/profiles/Profile.h"

namespace tavrind {

class TGProfileHandler : public std::enable_shared_from_this<TGProfileHandler>, public TGInteractionClientDelegate {
public:
    // The handler of the profile's kind: a profile service's, a certificate wrapper's, else a
    // configuration profile's; none when a payload yields no handler.
    static std::shared_ptr<TGProfileHandler> createHandler(platform::profiles::Profile profile);
    virtual ~TGProfileHandler() = default;

    const platform::profiles::Profile& profile() const { return profile_; }
    // The installer completes the new profile's options before it is staged.
    platform::profiles::Profile& mutableProfile() { return profile_; }
    const std::vector<std::unique_ptr<TGNewPayloadHandler>>& payloadHandlers() const { return payloadHandlers_; }
    TGNewPayloadHandler* payloadHandlerWithUUID(const std::string& uuid) const;
    bool isSetAside() const { return isSetAside_; }

    // 4004 without an argument, and with the profile's friendly name.
    static common::Error classUserCancelledError();
    common::Error userCancelledError() const;
    // 1009 of the profile domain over a payload's error.
    common::Error profileInstallationErrorWithUnderlyingError(const common::Error& underlying) const;

    // Asks for every payload's input (with a client), then stages the payload handlers; on a
    // failure nothing stays staged.
    virtual common::Result<void> stageForInstallationWithInstaller(TGInstaller& installer, const InteractionClientRef& client);
    // Installs the payload handlers in order; on a failure nothing stays installed or staged.
    virtual common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client);
    virtual void unstageFromInstallationWithInstaller(TGInstaller& installer);
    // Marks the profile installed now, then tells every payload handler.
    virtual void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions);
    virtual void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions);
    // Every payload handler is asked, also after one answered false.
    bool isInstalled();
    virtual void setAsideWithInstaller(TGInstaller& installer);
    virtual void unsetAside();
    virtual void remove();
    // The payload becomes an unknown one: its handler is removed and replaced by a plain one.
    void convertPayloadWithUUIDToUnknownPayload(const std::string& uuid);
    // A payload handler's changed payload, kept in the profile that the stub is written from.
    void replaceStoredPayload(const platform::profiles::Payload& payload) { profile_.replacePayloadWithUUID(payload.uuid, payload); }

    // The payload handler's check of its answers; an index out of range is refused without error.
    bool preflightUserInputResponses(const common::Array& responses, std::uint32_t payloadIndex, std::optional<common::Error>& outError);
    bool interactionClient(TGInteractionClient& client, const common::Array& responses, std::uint32_t payloadIndex,
                           std::optional<common::Error>& outError) override;
    // During an installation: the keychain item of a certificate payload installed before.
    std::optional<common::Bytes> persistentIDForCertificateUUID(const std::optional<std::string>& uuid) const;
    // The removal passcode of a locked profile, in the keychain under the profile's UUID (which a
    // replaced profile of the same UUID deletes on its removal).
    common::Result<void> storeRemovalPasscode() const;

protected:
    explicit TGProfileHandler(platform::profiles::Profile profile) : profile_(std::move(profile)) {}
    // Creates the payload handlers; false when a payload yields none.
    bool makePayloadHandlers();
    // The payload's handler from the lookup by payload type.
    virtual std::unique_ptr<TGNewPayloadHandler> handlerForPayload(const platform::profiles::Payload& payload);

private:
    void deleteRemovalPasscode() const;

    platform::profiles::Profile profile_;
    std::vector<std::unique_ptr<TGNewPayloadHandler>> payloadHandlers_;
    std::optional<std::map<std::string, common::Bytes>> uuidToPersistentIDMap_;
    bool isSetAside_ = false;
};

}  // namespace tavrind
