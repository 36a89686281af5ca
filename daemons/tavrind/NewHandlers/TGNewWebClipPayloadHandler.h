#pragma once
// The web clip payload's handler: a clip on the home screen under a fresh identifier, which
// the payload keeps; set aside takes the clip away and keeps it until it goes back.

#include <optional>
#include <string>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "platform/shell/WebClips.h"

namespace tavrind {

class TGNewWebClipPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    // The payload's saved identifier; without one, its UUID (without "-" for a full-screen clip).
    std::string savedWebClipIdentifier() const;
    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    bool isInstalled() override;
    void remove() override;
    void setAside() override;
    void unsetAside() override;

private:
    static std::optional<platform::shell::WebClip> findInstalledClipWithIdentifier(const std::string& identifier);
    std::optional<platform::shell::WebClip> findClip() const;
    static void takeOffHomeScreen(const platform::shell::WebClip& clip);

    std::optional<platform::shell::WebClip> setAsideClip_;
};

}  // namespace tavrind
