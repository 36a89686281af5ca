#include "platform/codesigning/tool/PlatformAuthority.h"

#include <system_error>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/security/Certificate.h"
#include "platform/security/Random.h"

namespace wristcodesign {

namespace {

namespace security = platform::security;
namespace stdfs = std::filesystem;

constexpr double kTwentyYears = 20 * 365.25 * 86400;

stdfs::path certificatePath(const stdfs::path& folder) { return folder / "platform.pem"; }
stdfs::path keyPath(const stdfs::path& folder) { return folder / "platform.key"; }

std::uint64_t randomSerial() {
    const common::Bytes bytes = security::randomBytes(8);
    std::uint64_t serial = 0;
    for (std::uint8_t b : bytes) serial = serial << 8 | b;
    return (serial >> 1) | 1;  // positive and never zero
}

security::CertificateProfile profileFor(std::string commonName) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", std::move(commonName)}, {"O", "Tamsor"}};
    profile.serialNumber = randomSerial();
    const common::Date now = common::now();
    profile.notBefore = common::Date{now.seconds - 86400};
    profile.notAfter = common::Date{now.seconds + kTwentyYears};
    return profile;
}

}  // namespace

common::Result<void> makePlatformAuthority(const stdfs::path& folder) {
    std::error_code ec;
    if (stdfs::is_regular_file(certificatePath(folder), ec) && stdfs::is_regular_file(keyPath(folder), ec)) return {};
    TRY(common::fs::makeDirectories(folder, 0700));
    // The build may have made the folder already, with its own mode: only its owner reads the key.
    stdfs::permissions(folder, stdfs::perms::owner_all, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "mode of " + folder.string()));
    TRY_ASSIGN(security::PrivateKey key, security::PrivateKey::generateEcP256());
    security::CertificateProfile profile = profileFor("Wrist Build Platform Root");
    profile.isCertificateAuthority = true;
    profile.keyUsage = security::kKeyUsageKeyCertSign | security::kKeyUsageCrlSign | security::kKeyUsageDigitalSignature;
    TRY_ASSIGN(security::Certificate root, security::Certificate::createSelfSigned(profile, key));
    TRY_ASSIGN(common::Bytes keyPem, key.toPem());
    // The key first: a root without its key would be taken as a finished authority.
    TRY(common::fs::writeFileAtomically(keyPath(folder), keyPem, 0600));
    return common::fs::writeFileAtomically(certificatePath(folder), root.toPem(), 0644);
}

common::Result<void> signWithPlatformAuthority(const stdfs::path& folder, const std::string& identifier, const stdfs::path& in,
                                               const stdfs::path& out) {
    TRY_ASSIGN(common::Bytes rootPem, common::fs::readFile(certificatePath(folder)));
    TRY_ASSIGN(common::Bytes keyPem, common::fs::readFile(keyPath(folder)));
    TRY_ASSIGN(security::Certificate root, security::Certificate::fromPem(rootPem));
    TRY_ASSIGN(security::PrivateKey rootKey, security::PrivateKey::fromPem(keyPem));
    TRY_ASSIGN(security::PrivateKey leafKey, security::PrivateKey::generateEcP256());
    security::CertificateProfile profile = profileFor("Wrist Build Platform");
    profile.keyUsage = security::kKeyUsageDigitalSignature;
    TRY_ASSIGN(security::Certificate leaf, security::Certificate::issue(profile, leafKey.publicKey(), root, rootKey));

    TRY_ASSIGN(common::Bytes code, common::fs::readFile(in));
    TRY(common::fs::makeDirectories(out.parent_path()));
    const stdfs::path signing = out.string() + ".signing";
    TRY(common::fs::writeFileAtomically(signing, code, 0755));
    platform::codesigning::SigningRequest request{identifier, {}, std::nullopt, std::nullopt};
    request.identity = platform::codesigning::SigningIdentity{std::move(leaf), {}, std::move(leafKey)};
    auto signedCode = platform::codesigning::signExecutable(signing.string(), request);
    std::error_code renamed, ignored;
    if (signedCode) stdfs::rename(signing, out, renamed);
    if (signedCode && !renamed) return {};
    stdfs::remove(signing, ignored);
    if (!signedCode) return common::fail(signedCode.error());
    return common::fail(common::Error::posix(renamed.value(), "replace " + out.string()));
}

}  // namespace wristcodesign
