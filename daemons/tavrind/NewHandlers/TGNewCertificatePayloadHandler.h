#pragma once
// The base of the certificate payload handlers: the keychain item a certificate payload installed
// is recorded against the payload's UUID in the dependency stores (its persistent ID the parent),
// released while the payload is set aside and on removal, so that the installer's orphan pass
// deletes an item no payload uses any more.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGNewCertificatePayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    void setAside() override;
    void unsetAside() override;
    void remove() override;
    std::optional<common::Bytes> certificatePersistentID() const override;
    bool isSetAside() const { return isSetAside_; }

protected:
    void setCertificatePersistentID(const common::Bytes& persistentID);
    // An error of the certificate domain with one argument.
    static common::Error certificateError(std::int64_t code, std::string_view key, const std::string& argument);

private:
    bool isSetAside_ = false;
};

}  // namespace tavrind
