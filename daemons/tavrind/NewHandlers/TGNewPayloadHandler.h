#pragma once
// The base of every payload handler: one handler installs, sets aside and removes one payload of
// a profile for the profile handler that owns it. Every lifecycle operation has a default, so a
// payload type whose handler overrides nothing installs as a no-op and reports itself installed.
// Used only by its profile handler, one call at a time, on the worker queue.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/UserInput.h"

namespace platform::security {
struct TlsIdentity;
}

namespace tavrind {

class TGInstaller;
class TGInteractionClient;
class TGProfileHandler;
using InteractionClientRef = std::shared_ptr<TGInteractionClient>;

class TGNewPayloadHandler {
public:
    TGNewPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> profileHandler);
    virtual ~TGNewPayloadHandler() = default;
    TGNewPayloadHandler(const TGNewPayloadHandler&) = delete;
    TGNewPayloadHandler& operator=(const TGNewPayloadHandler&) = delete;

    // The handler of `payload`'s type, made for `profileHandler`; a type without a handler of its
    // own gets this base.
    static std::unique_ptr<TGNewPayloadHandler> handlerWithProfileHandler(const platform::profiles::Payload& payload,
                                                                          std::weak_ptr<TGProfileHandler> profileHandler);
    // Whether a handler of its own exists for the type (the device accepts only those payloads).
    static bool hasHandlerForPayloadType(std::string_view type);

    const platform::profiles::Payload& payload() const { return payload_; }
    // The owning profile handler for the duration of a call; none once it went.
    std::shared_ptr<TGProfileHandler> profileHandler() const { return profileHandler_.lock(); }
    const common::Array& userInputResponses() const { return userInputResponses_; }

    // ---- the lifecycle, in the order the profile handler uses it ----
    // Prompt dictionaries (promptDictionaryForKey).
    virtual common::Array userInputFields() { return {}; }
    virtual void setUserInputResponses(common::Array responses) { userInputResponses_ = std::move(responses); }
    virtual common::Result<void> preflightUserInputResponses(const common::Array& responses);
    virtual common::Result<void> stageForInstallationWithInstaller(TGInstaller& installer, const InteractionClientRef& client);
    virtual common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client);
    virtual void unstageFromInstallationWithInstaller(TGInstaller& installer);
    virtual void didInstallOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions);
    virtual void didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions);
    virtual bool isInstalled() { return true; }
    virtual void setAsideWithInstaller(TGInstaller& installer);
    virtual void setAside() {}
    virtual void unsetAside() {}
    virtual void remove() {}
    // The keychain item a certificate payload installed (persistent ID); none for other payloads.
    virtual std::optional<common::Bytes> certificatePersistentID() const { return std::nullopt; }
    // The identity a certificate payload supplies to its siblings, for the caller to keep; none and
    // no error for a payload without one.
    using IdentityRef = std::shared_ptr<const platform::security::TlsIdentity>;
    virtual common::Result<IdentityRef> copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef& client);
    // A description for logs: the handler's kind and the payload.
    virtual std::string description() const;

    // One prompt dictionary under the framework's keys (its builder does the work).
    static common::Dictionary promptDictionaryForKey(const platform::profiles::PromptField& field);
    // The user's answer for `key` when the responses hold one, else the payload's own value.
    static std::optional<common::Value> prioritizeUserInput(const common::Array& responses, std::string_view key,
                                                            const std::optional<common::Value>& field);

protected:
    // The pair (keychain persistent ID, payload UUID) in the certificate dependency domains, in
    // the system and/or the user store; the two-argument forms work on the system store only.
    static void retainDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system = true, bool user = false);
    static void releaseDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system = true, bool user = false);
    static void touchDependencyBetweenPersistentID(const common::Bytes& persistentID, const std::string& uuid, bool system = true, bool user = false);
    // A value kept with the stored payload (the profile's stub carries it to the handler that
    // later removes the payload); a null value removes the key.
    void setPayloadValue(std::string_view key, common::Value value);
    // The keychain persistent ID of the identity that the sibling certificate payload `uuid` supplies,
    // stored again under this payload's UUID and recorded as an orphan until a retain follows. None
    // without error when no payload or no identity answers, or the keychain refuses it; the
    // certificate handler's error otherwise.
    common::Result<std::optional<common::Bytes>> temporaryPersistentIDForIdentityUUID(const std::optional<std::string>& uuid);
    // Whether what this payload installs goes to the system keychain (its profile's choice).
    bool isInstalledForSystem() const;

private:
    platform::profiles::Payload payload_;
    std::weak_ptr<TGProfileHandler> profileHandler_;
    common::Array userInputResponses_;
};

}  // namespace tavrind
