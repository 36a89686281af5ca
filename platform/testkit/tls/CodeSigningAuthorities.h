#pragma once
// Per-run code-signing authorities: a Platform root (the system's software-signing authority,
// signer type 5), a Developer root (type 2) and a root the device does not trust. Tests and the
// fixture tools sign with leaves issued under them; the device trusts the first two once their
// anchors are installed in the device root. Tests only; throws on failures.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codesigning/CodeSigner.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace platform::testkit {

enum class SigningAuthority { Platform, Developer, Untrusted };

class CodeSigningAuthorities {
public:
    CodeSigningAuthorities();
    // Authorities saved by `save` (certificates and keys as PEM files in `folder`).
    static CodeSigningAuthorities load(const std::filesystem::path& folder);
    void save(const std::filesystem::path& folder) const;

    // The Platform and Developer roots as anchors of the process's device root.
    void installAnchors() const;

    // A leaf under the authority; the organizations become its O entries, in order.
    codesigning::SigningIdentity signer(SigningAuthority authority, const std::string& commonName = "Wrist Test Signer",
                                        const std::vector<std::string>& organizations = {"Wrist Tests"});
    TestCertificateAuthority& authority(SigningAuthority which);

private:
    CodeSigningAuthorities(TestCertificateAuthority platform, TestCertificateAuthority developer, TestCertificateAuthority untrusted);
    TestCertificateAuthority platform_, developer_, untrusted_;
};

}  // namespace platform::testkit
