#pragma once
// Signing in the system's own format: the build signs the system's programs ad hoc into the
// static trust cache, and tests sign fixtures with per-run authorities. No key is stored here.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/codesigning/CodeSignatureFormat.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace platform::codesigning {

struct SigningIdentity {
    security::Certificate leaf;
    std::vector<security::Certificate> intermediates;
    security::PrivateKey key;
};

struct SigningRequest {
    std::string identifier;
    common::Dictionary entitlements;
    std::optional<SigningIdentity> identity;  // none: ad hoc
    std::optional<std::uint64_t> sliceOffset;  // a fat file's slice; the first when none
};

// The blob for the executable's code as it stands, sealing `resourcesHash` when given.
common::Result<SignatureBlob> makeSignature(const std::string& hostExecutable, const SigningRequest& request,
                                            const std::optional<common::Bytes>& resourcesHash);
// Signs in place: an ELF file loses any earlier blob and gets the new one appended; a Mach-O
// slice's blob is written into its signature range, which must be large enough. Returns the cdhash.
common::Result<common::Bytes> signExecutable(const std::string& hostExecutable, const SigningRequest& request,
                                             const std::optional<common::Bytes>& resourcesHash = std::nullopt);

// Writes "_CodeSignature/CodeResources" for the bundle as it stands; returns its SHA-256.
common::Result<common::Bytes> sealResources(const std::string& hostBundle);
// Seals the bundle's resources (unless `seal` is false) and signs its main executable.
common::Result<common::Bytes> signBundle(const std::string& hostBundle, const SigningRequest& request, bool seal = true);
// A detached signature of the bundle: resources sealed, the blob returned, the executable untouched.
common::Result<common::Bytes> detachedSignature(const std::string& hostBundle, const SigningRequest& request);

// The main executable's host path from the bundle's Info.plist.
common::Result<std::string> bundleExecutable(const std::string& hostBundle);

}  // namespace platform::codesigning
