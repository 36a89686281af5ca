/*
 * Loads the device's TLS identity from a property list in the state folder, or makes one when the
 * file is absent. deviceIdentity drives it: read parses an existing file, while make builds a CA
 * and a certificate signed by it and returns the serialized list. New bytes go through a temporary
 * file and a hard link, then read runs on the final path, so the first call and later calls return
 * what the file holds. Failures leave deviceIdentity as NotAvailable with the cause kept beneath.
 */
#include "platform/security/DeviceIdentity.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/security/Random.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kCertificateKey = "Certificate";
constexpr const char* kKeyKey = "Key";
constexpr const char* kAuthorityKey = "Authority";
// 7300 days, or 630,720,000 seconds, counted from the backdated start, so 7299 days remain at the
// moment of making.
constexpr double kValidSeconds = 20.0 * 365 * 24 * 3600;
// A device clock set back a little still finds it valid.
constexpr double kBackdateSeconds = 86400.0;

stdfs::path identityPath() { return common::fs::platformStateDir() / "device-identity.plist"; }

// Gives callers one status for each way of failing, while the underlying error still tells a
// decode failure from a file error.
common::Error unavailable(const std::string& what, const common::Error& cause) {
    common::Error error = securityError(SecurityStatus::NotAvailable, "the device identity " + what);
    error.setUnderlying(cause);
    return error;
}

std::uint64_t serialNumber() {
    const common::Bytes random = randomBytes(8);
    std::uint64_t serial = 0;
    for (std::uint8_t b : random) serial = serial << 8 | b;
    // The shift clears the top bit and the OR sets the lowest: eight 0xff bytes give
    // 0x7fffffffffffffff, eight zero bytes give 1.
    return (serial >> 1) | 1;  // positive and never zero
}

// All three entries must be present and parse; a partial identity is never returned.
common::Result<TlsIdentity> read(const stdfs::path& path) {
    TRY_ASSIGN(const common::Value stored, common::plist::readFile(path));
    const common::Bytes* certificate = stored.dataAt(kCertificateKey);
    const common::Bytes* key = stored.dataAt(kKeyKey);
    const common::Bytes* authority = stored.dataAt(kAuthorityKey);
    if (!certificate || !key || !authority) return securityFailure(SecurityStatus::Decode, "the device identity file lacks a part");
    TlsIdentity identity{TRY(Certificate::fromDer(*certificate)), TRY(PrivateKey::fromDer(*key)), {TRY(Certificate::fromDer(*authority))}};
    return identity;
}

common::Result<common::Bytes> make() {
    // The shifted time becomes notBefore of both certificates, so the device certificate's
    // validity matches its issuer's exactly.
    const common::Date now{common::now().seconds - kBackdateSeconds};
    const common::Date until{now.seconds + kValidSeconds};
    TRY_ASSIGN(const PrivateKey authorityKey, PrivateKey::generateRsa());
    CertificateProfile root;
    root.subject = {{"CN", "Device CA"}};
    root.serialNumber = serialNumber();
    root.notBefore = now;
    root.notAfter = until;
    root.isCertificateAuthority = true;
    // Zero lets this CA sign end certificates but no further CA below it.
    root.pathLength = 0;
    root.keyUsage = kKeyUsageKeyCertSign | kKeyUsageCrlSign;
    TRY_ASSIGN(const Certificate authority, Certificate::createSelfSigned(root, authorityKey));
    TRY_ASSIGN(const PrivateKey key, PrivateKey::generateRsa());
    CertificateProfile device;
    device.subject = {{"CN", "Device"}};
    device.serialNumber = serialNumber();
    device.notBefore = now;
    device.notAfter = until;
    device.keyUsage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment;
    device.extendedKeyUsage = {ExtendedKeyUsage::ClientAuth};
    // The profile and the device's public key go in, but the CA's private key signs.
    TRY_ASSIGN(const Certificate certificate, Certificate::issue(device, key.publicKey(), authority, authorityKey));
    TRY_ASSIGN(const common::Bytes keyDer, key.toDer());
    // The CA's key is not kept: it issues this one identity and nothing else.
    return common::plist::write(common::Value(common::Dictionary{{kCertificateKey, certificate.toDer()}, {kKeyKey, keyDer},
                                                                 {kAuthorityKey, authority.toDer()}}),
                                common::plist::Format::Binary);
}

}  // namespace

common::Result<TlsIdentity> deviceIdentity() {
    const stdfs::path path = identityPath();
    std::error_code ec;
    // An existing file that fails to parse is an error, not a reason to make another: replacing it
    // would change the device's identity.
    if (stdfs::exists(path, ec)) {
        auto identity = read(path);
        if (!identity) return common::Unexpected(unavailable("cannot be read", identity.error()));
        return identity;
    }
    auto made = make();
    if (!made) return common::Unexpected(unavailable("cannot be made", made.error()));
    // Written whole under a name of this process's own, then linked in: a reader never sees half
    // of it, and when another process linked its own first, that one is the device's.
    stdfs::path temporary = path;
    // The process ID keeps two processes that make an identity at once from writing the same
    // temporary file.
    temporary += "." + std::to_string(::getpid()) + ".new";
    if (auto written = common::fs::writeFileAtomically(temporary, *made, 0600); !written)
        return common::Unexpected(unavailable("cannot be stored", written.error()));
    // A hard link fails when the target exists, where a rename would overwrite the identity
    // another process has just stored.
    stdfs::create_hard_link(temporary, path, ec);
    // Saved because the removal below reuses ec and would wipe out the link's result.
    const std::error_code linkError = ec;
    stdfs::remove(temporary, ec);
    if (linkError && linkError != std::errc::file_exists)
        return common::Unexpected(unavailable("cannot be stored", common::Error::posix(linkError.value(), "link " + path.string())));
    // Reads the linked file instead of using the bytes made above, which lose when another process
    // linked first.
    auto identity = read(path);
    if (!identity) return common::Unexpected(unavailable("cannot be read", identity.error()));
    return identity;
}

}  // namespace platform::security
