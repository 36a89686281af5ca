// What a SCEP server or a device sends from outside: pkiMessages, certificates-only messages,
// enveloped data and PKCS #10 requests.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/security/Scep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace scep = platform::security::scep;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)scep::readPkiMessage(bytes);
    (void)scep::readCertificateRequest(bytes);
    if (auto certificates = scep::certificatesOfCertificatesOnlyMessage(bytes)) (void)scep::validateCACertMessage(*certificates, std::nullopt);
    return 0;
}
