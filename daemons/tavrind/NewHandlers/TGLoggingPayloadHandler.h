#pragma once
// The logging payload's handler: the payload's dictionary joins the logging configuration while
// the payload is installed and not set aside.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGLoggingPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void setAside() override;
    void unsetAside() override;
    void remove() override;

private:
    common::Dictionary loggingPayload() const;
};

}  // namespace tavrind
