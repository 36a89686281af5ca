/*
 * Hashes a payload with SHA-256; absent data gives no digest, whereas present but empty data gets
 * a real one.
 */
#include "platform/mediaremote/Digest.h"

#include "platform/security/Digest.h"

namespace platform::mediaremote {

Digest createDigestForData(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    return security::digest(security::DigestAlgorithm::Sha256, *data);
}

}  // namespace platform::mediaremote
