#pragma once
// Trust in a certificate for encrypting mail to one address (S/MIME). The certificate must name
// the address and chain to an anchor of the device's trust store; the user may have accepted one
// that does not (the trust's exceptions: the certificates accepted, by SHA-1 digest). Trust
// settings of the store that deny the certificate for every use win over both.

#include <span>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/security/Certificate.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::security {

class TrustStore;

struct SmimePolicy {
    std::string emailAddress;
};

class SmimeTrust {
public:
    SmimeTrust(Certificate certificate, SmimePolicy policy) : certificate_(std::move(certificate)), policy_(std::move(policy)) {}

    const Certificate& certificate() const { return certificate_; }
    // Decode for data that is no exceptions list.
    common::Result<void> setExceptions(std::span<const std::uint8_t> exceptions);
    // UserDenied where the store denies the certificate; UserTrusted where the exceptions accept
    // one that failed.
    TrustOutcome evaluate(TrustStore& store) const;

private:
    Certificate certificate_;
    SmimePolicy policy_;
    std::vector<common::Bytes> acceptedDigests_;
};

// The exceptions data that accepts these certificates.
common::Bytes smimeTrustExceptions(const std::vector<Certificate>& accepted);

}  // namespace platform::security
