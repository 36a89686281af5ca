#include "daemons/tavrind/NewHandlers/TGNEPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace netext = platform::netext;

}  // namespace

std::optional<std::string> TGNEPayloadHandler::persistentResourceID() const { return payload::string(payload(), kPersistentResourceIDKey); }

netext::NEPayload TGNEPayloadHandler::nePayload() const { return netext::NEPayload(payload().content); }

std::optional<common::Bytes> TGNEPayloadHandler::copyCertificateWithPayloadUUID(const std::string& uuid, const std::string& accessGroup) {
    auto owner = profileHandler();
    TGNewPayloadHandler* sibling = owner ? owner->payloadHandlerWithUUID(uuid) : nullptr;
    if (!sibling) return std::nullopt;
    auto identity = sibling->copyIdentityImmediatelyWithInteractionClient(nullptr);
    if (!identity || !*identity) {
        profiles::kGeneralLog.error("%{public}s: Failed to get the identity for UUID %@: %@", kind_.logName, uuid,
                                    identity ? std::string("none") : identity.error().description());
        return std::nullopt;
    }
    auto item = platform::security::identityItem(**identity, "NE:" + uuid, accessGroup);
    auto keychain = openKeychain(profileIsInstalledForSystem(*this));
    if (!item || !keychain) return std::nullopt;
    // A copy an earlier installation left is replaced.
    platform::security::KeychainQuery earlier;
    earlier.itemClass = platform::security::ItemClass::Identity;
    earlier.label = item->label;
    earlier.accessGroup = accessGroup;
    (void)(*keychain)->remove(earlier);
    auto id = (*keychain)->addReturningPersistentID(*item);
    if (!id) return std::nullopt;
    touchDependencyBetweenPersistentID(*id, payload().uuid);
    return *id;
}

std::optional<std::map<std::string, common::Bytes>> TGNEPayloadHandler::certificatesFor(const common::Dictionary& pending,
                                                                                       std::vector<common::Bytes>& retained) {
    std::map<std::string, common::Bytes> map;
    auto owner = profileHandler();
    for (const auto& [slot, info] : pending) {
        const std::string* uuid = info.stringAt("PayloadUUID");
        if (!uuid || !owner) continue;
        if (const std::string* group = info.stringAt("AccessGroup")) {
            auto id = copyCertificateWithPayloadUUID(*uuid, *group);
            if (!id) continue;
            retainDependencyBetweenPersistentID(*id, payload().uuid);
            retained.push_back(*id);
            map[slot] = *id;
        } else if (auto id = owner->persistentIDForCertificateUUID(*uuid)) {
            map[slot] = *id;
        }
    }
    if (map.size() != pending.size()) return std::nullopt;
    return map;
}

common::Result<void> TGNEPayloadHandler::ingest(const netext::NEPayload& nePayload) {
    using Step = NEPayloadKind::Step;
    auto handler = ingestionHandler();
    if (!handler || !handler->lockConfigurations()) {
        if (!kind_.quietLockFailure) profiles::kGeneralLog.error("%{public}s: the network-extension store lock was not obtained", kind_.logName);
        return common::Unexpected(kind_.error(payload(), Step::Lock));
    }
    std::vector<common::Bytes> retained;
    auto steps = [&]() -> common::Result<void> {
        handler->loadConfigurationsForceReloadFromDisk();
        if (!handler->createConfigurationFromPayload(nePayload, ingestionType())) {
            profiles::kGeneralLog.error("%{public}s: no configuration was created from the payload %@", kind_.logName, payload().uuid);
            return common::Unexpected(kind_.error(payload(), Step::Create));
        }
        netext::IngestedConfiguration* configuration = handler->ingestedConfiguration();
        if (!configuration) {
            profiles::kGeneralLog.notice("%{public}s: the payload %@ was skipped", kind_.logName, payload().uuid);
            if (kind_.skippedInstalls) return {};
            return common::Unexpected(kind_.error(payload(), Step::Create));
        }
        if (takesCertificates()) {
            const common::Dictionary pending = configuration->pendingCertificateInfo();
            auto certificates = certificatesFor(pending, retained);
            if (!certificates || !configuration->setCertificates(*certificates)) return common::Unexpected(kind_.error(payload(), Step::Certificates));
        }
        if (auto error = installService(*configuration)) return common::Unexpected(*error);
        configuration->setPayloadInfoIdentity(nePayload);
        configuration->setPayloadInfoCommon(payload().uuid, payload::string(payload(), "PayloadOrganization").value_or(""));
        auto owner = profileHandler();
        configuration->setProfileInfo({{std::string(profiles::kPayloadUUIDKey), owner ? owner->profile().uuid() : std::string()},
                                       {"TGPayloadIdentifier", profileIdentifier(*this)}});
        handler->updateDefaultAfterAddingConfiguration();
        setPayloadValue(kPersistentResourceIDKey, common::Value(configuration->configurationIdentifier()));
        if (!handler->saveIngestedConfiguration()) return common::Unexpected(kind_.error(payload(), Step::Save));
        return {};
    };
    auto result = steps();
    handler->unlockConfigurations();
    if (!result)
        for (const common::Bytes& id : retained) releaseDependencyBetweenPersistentID(id, payload().uuid);
    return result;
}

void TGNEPayloadHandler::underLock(const char* what, bool removal, const std::function<void(netext::ProfileIngestionHandler&)>& step) {
    profiles::kGeneralLog.debug("%s %s payload (%@, %@): %@", what, kind_.logName, payload().uuid, persistentResourceID(), description());
    auto handler = ingestionHandler();
    if (!handler || !handler->lockConfigurations()) {
        profiles::kGeneralLog.error(removal ? "%{public}s: the network-extension store lock was not obtained; the removal is skipped"
                                            : "%{public}s: the network-extension store lock was not obtained",
                                    kind_.logName);
        return;
    }
    handler->loadConfigurationsForceReloadFromDisk();
    step(*handler);
    handler->unlockConfigurations();
}

void TGNEPayloadHandler::setAside() {
    underLock("Setting aside", false, [&](netext::ProfileIngestionHandler& handler) {
        if (auto id = persistentResourceID()) (void)handler.setAsideConfigurationName(*id, false);
    });
}

void TGNEPayloadHandler::unsetAside() {
    underLock("Unsetting aside", false, [&](netext::ProfileIngestionHandler& handler) {
        if (auto id = persistentResourceID()) (void)handler.setAsideConfigurationName(*id, true);
    });
}

void TGNEPayloadHandler::remove() {
    underLock("Attempting to remove", true, [&](netext::ProfileIngestionHandler& handler) {
        if (auto id = persistentResourceID()) {
            for (const common::Bytes& certificate : handler.certificatesForConfigurationWithIdentifier(*id))
                releaseDependencyBetweenPersistentID(certificate, payload().uuid);
            profiles::kGeneralLog.debug("Calling removeConfigurationWithIdentifier for id: %@", *id);
            (void)handler.removeConfigurationWithIdentifier(*id);
        } else if (kind_.removalName) {
            profiles::kGeneralLog.error("%{public}s remove failed: empty configuration id", kind_.removalName);
        }
        handler.updateDefaultAfterDeletingConfiguration();
    });
}

}  // namespace tavrind
