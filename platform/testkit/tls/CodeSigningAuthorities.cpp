/*
 * Keeps three test certificate authorities and issues code-signing identities from them. The roots
 * can be saved to a folder and loaded again, so that separate runs sign under the same ones.
 * installAnchors() puts two of the roots where the device looks for its anchors, and signer()
 * issues a certificate and key under whichever authority the caller picks. Failures in the file
 * and PEM steps surface as exceptions, not as results.
 */
#include "platform/testkit/tls/CodeSigningAuthorities.h"

#include <stdexcept>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSignatureValidation.h"

namespace platform::testkit {

namespace {

// File stems of the saved authorities. The order is shared with load() and with the array in
// save(); changing it in one place would pair a root with another's name.
constexpr const char* kNames[] = {"platform", "developer", "untrusted"};

// Unwraps a result or throws with `what` in front of the error's description. The plain overload
// below takes Result<void>, which has no value to move out.
template <class T>
T orThrow(common::Result<T> result, const std::string& what) {
    if (!result) throw std::runtime_error(what + ": " + result.error().description());
    return std::move(*result);
}
void orThrow(common::Result<void> result, const std::string& what) {
    if (!result) throw std::runtime_error(what + ": " + result.error().description());
}

// Needs both <name>.pem, the root certificate, and <name>.key, its private key; a missing or
// unreadable one throws under the authority's name.
TestCertificateAuthority loadAuthority(const std::filesystem::path& folder, const char* name) {
    const auto cert = orThrow(common::fs::readFile(folder / (std::string(name) + ".pem")), name);
    const auto key = orThrow(common::fs::readFile(folder / (std::string(name) + ".key")), name);
    return TestCertificateAuthority(orThrow(security::Certificate::fromPem(cert), name), orThrow(security::PrivateKey::fromPem(key), name));
}

}  // namespace

CodeSigningAuthorities::CodeSigningAuthorities()
    : platform_("Wrist Platform Test Root"), developer_("Wrist Developer Test Root"), untrusted_("Wrist Untrusted Test Root") {}

CodeSigningAuthorities::CodeSigningAuthorities(TestCertificateAuthority platform, TestCertificateAuthority developer,
                                               TestCertificateAuthority untrusted)
    : platform_(std::move(platform)), developer_(std::move(developer)), untrusted_(std::move(untrusted)) {}

CodeSigningAuthorities CodeSigningAuthorities::load(const std::filesystem::path& folder) {
    return CodeSigningAuthorities(loadAuthority(folder, kNames[0]), loadAuthority(folder, kNames[1]), loadAuthority(folder, kNames[2]));
}

// A failure part way throws and leaves the files already written: if the developer key fails, the
// platform pair and the developer certificate are in place.
void CodeSigningAuthorities::save(const std::filesystem::path& folder) const {
    orThrow(common::fs::makeDirectories(folder, 0700), "authorities folder");
    const TestCertificateAuthority* all[] = {&platform_, &developer_, &untrusted_};
    for (int i = 0; i < 3; ++i) {
        orThrow(common::fs::writeFileAtomically(folder / (std::string(kNames[i]) + ".pem"), all[i]->root().toPem(), 0644), kNames[i]);
        // The private key is readable by its owner only, unlike the certificate above.
        orThrow(common::fs::writeFileAtomically(folder / (std::string(kNames[i]) + ".key"), orThrow(all[i]->rootKey().toPem(), kNames[i]), 0600),
                kNames[i]);
    }
}

// The untrusted root is left out on purpose, so what it signs leads to no anchor installed here.
// Only certificates are written, no keys. The file name is fixed, so a repeated call replaces the
// anchor instead of adding one.
void CodeSigningAuthorities::installAnchors() const {
    const std::pair<std::string_view, const TestCertificateAuthority*> anchors[] = {{codesigning::kPlatformAnchorsPath, &platform_},
                                                                                    {codesigning::kDeveloperAnchorsPath, &developer_}};
    for (const auto& [devicePath, authority] : anchors) {
        const std::filesystem::path folder = common::fs::hostPath(devicePath);
        orThrow(common::fs::makeDirectories(folder), "anchors folder");
        orThrow(common::fs::writeFileAtomically(folder / "TestRoot.pem", authority->root().toPem(), 0644), "anchor");
    }
}

TestCertificateAuthority& CodeSigningAuthorities::authority(SigningAuthority which) {
    switch (which) {
        case SigningAuthority::Platform: return platform_;
        case SigningAuthority::Developer: return developer_;
        // Leaves the switch for the return below, which also answers for a value outside the
        // enumeration.
        case SigningAuthority::Untrusted: break;
    }
    return untrusted_;
}

// The subject holds the common name first, then one O entry for each organization in the order
// given: "App" with {"X", "Y"} gives CN=App, O=X, O=Y. With no organizations it is the common name
// alone.
codesigning::SigningIdentity CodeSigningAuthorities::signer(SigningAuthority which, const std::string& commonName,
                                                            const std::vector<std::string>& organizations) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", commonName}};
    for (const auto& organization : organizations) profile.subject.push_back({"O", organization});
    setValidityAroundNow(profile);
    profile.keyUsage = security::kKeyUsageDigitalSignature;
    security::TlsIdentity identity = authority(which).issue(std::move(profile));
    return codesigning::SigningIdentity{std::move(identity.certificate), {}, std::move(identity.key)};
}

}  // namespace platform::testkit
