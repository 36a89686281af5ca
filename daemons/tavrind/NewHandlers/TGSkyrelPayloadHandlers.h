#pragma once
// The media-streaming payloads' handlers. The destinations payload keeps its destinations'
// passwords in the keychain and records which devices it allows; the streaming device filter
// is what every installed allow-list allows. The security payload locks the user's setting for
// the streaming security options, whose values apply only to another kind of device.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGSkyrelPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;
    // The streaming device filter from every installed allow-list.
    static void recomputeSkyrelSettings();
    // The installer's clean-up: the passwords of destinations no payload names any more.
    static void removeOrphanedPasswords();

private:
    void addDependency() const;
    void removeDependency() const;
};

class TGSkyrelSecurityPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

private:
    void setConfiguration() const;
    void unsetConfiguration() const;
    static void setAccessType();
};

}  // namespace tavrind
