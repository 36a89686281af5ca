#include "daemons/tavrind/NewHandlers/TGLoggingPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "platform/logprofiles/LoggingProfiles.h"

namespace tavrind {

common::Dictionary TGLoggingPayloadHandler::loggingPayload() const { return payload::ownEntries(payload()); }

common::Result<void> TGLoggingPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (auto installed = platform::logprofiles::installProfilePayload(loggingPayload()); !installed)
        return common::Unexpected(payloadFailedError(payload(), installed.error()));
    return {};
}

void TGLoggingPayloadHandler::setAside() { platform::logprofiles::removeProfilePayload(loggingPayload()); }

void TGLoggingPayloadHandler::unsetAside() { (void)platform::logprofiles::installProfilePayload(loggingPayload()); }

void TGLoggingPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) setAside();
}

}  // namespace tavrind
