#pragma once
// Signature fixtures beside the signer (platform/codesigning/CodeSigner.h) and the per-run
// authorities (platform/testkit/tls/CodeSigningAuthorities.h): an executable's cdhash, trust-cache
// entries, and the tamperings a validator must catch.

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace codefixtures {

// The cdhash of the executable's embedded blob (a bundle folder: of its main executable).
common::Result<common::Bytes> cdhashOf(const std::string& hostPath);
// Adds the cdhashes to the trust cache file at `hostTrustCache` (made when missing).
common::Result<void> addToTrustCache(const std::string& hostTrustCache, const std::vector<common::Bytes>& cdhashes);

enum class Tamper {
    Code,      // flips a byte of the signed code
    Resource,  // appends a byte to the file at `relative`
    Unsealed,  // adds the file `relative`, unsealed
};
// `hostPath`: the executable (Code) or the bundle folder.
common::Result<void> tamper(const std::string& hostPath, Tamper how, const std::string& relative = {});

}  // namespace codefixtures
