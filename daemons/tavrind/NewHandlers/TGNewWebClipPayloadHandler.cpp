#include "daemons/tavrind/NewHandlers/TGNewWebClipPayloadHandler.h"

#include <algorithm>

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using platform::shell::WebClip;

constexpr std::string_view kSavedIdentifierKey = "TGSavedIdentifier";

std::string withoutDashes(std::string text) {
    std::erase(text, '-');
    return text;
}

}  // namespace

std::string TGNewWebClipPayloadHandler::savedWebClipIdentifier() const {
    if (auto saved = payload::string(payload(), kSavedIdentifierKey)) return *saved;
    return payload::boolean(payload(), "FullScreen").value_or(false) ? withoutDashes(payload().uuid) : payload().uuid;
}

std::optional<WebClip> TGNewWebClipPayloadHandler::findInstalledClipWithIdentifier(const std::string& identifier) {
    for (WebClip& clip : WebClip::webClips())
        if (clip.identifier() == identifier) return std::move(clip);
    return std::nullopt;
}

std::optional<WebClip> TGNewWebClipPayloadHandler::findClip() const {
    if (auto clip = findInstalledClipWithIdentifier(savedWebClipIdentifier())) return clip;
    return findInstalledClipWithIdentifier(payload().uuid);
}

void TGNewWebClipPayloadHandler::takeOffHomeScreen(const WebClip& clip) {
    (void)platform::shell::removeWebClipFromHomeScreen(clip.identifier());
    (void)clip.removeFromDisk();
}

common::Result<void> TGNewWebClipPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    const std::string identifier = withoutDashes(common::Uuid::random().string());
    WebClip clip = WebClip::webClipWithIdentifier(identifier);
    clip.setFullScreen(payload::boolean(payload(), "FullScreen").value_or(false));
    clip.setPageURL(payload::string(payload(), "URL").value_or(""));
    clip.setTitle(payload::string(payload(), "Label").value_or(""));
    clip.setRemovalDisallowed(!payload::boolean(payload(), "IsRemovable").value_or(true));
    if (const common::Bytes* icon = payload::data(payload(), "Icon"))
        clip.setIconImage(*icon, payload::boolean(payload(), "Precomposed").value_or(false));
    if (clip.createOnDisk()) {
        (void)platform::shell::addWebClipToHomeScreen(identifier);
        setPayloadValue(kSavedIdentifierKey, common::Value(identifier));
        return {};
    }
    const common::Error error = payloadFailedError(payload(), handlerError("TGWebClipErrorDomain", 8000, "WEBCLIP_PAYLOAD_CANNOT_INSTALL"));
    profiles::kGeneralLog.error("Cannot install web clip “%@”. Error: %@", payload().friendlyName, error);
    return common::Unexpected(error);
}

bool TGNewWebClipPayloadHandler::isInstalled() { return findClip().has_value(); }

void TGNewWebClipPayloadHandler::remove() {
    if (profileIsSetAside(*this)) return;
    if (auto clip = findClip()) takeOffHomeScreen(*clip);
}

void TGNewWebClipPayloadHandler::setAside() {
    setAsideClip_ = findClip();
    if (setAsideClip_) takeOffHomeScreen(*setAsideClip_);
}

void TGNewWebClipPayloadHandler::unsetAside() {
    if (!setAsideClip_ || setAsideClip_->identifier().empty()) return;
    (void)setAsideClip_->createOnDisk();
    (void)platform::shell::addWebClipToHomeScreen(setAsideClip_->identifier());
    setAsideClip_.reset();
}

}  // namespace tavrind
