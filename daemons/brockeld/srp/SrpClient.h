#pragma once
// The host end of the SRP-6a exchange (used by the host-link client): from the device's
// challenge and the PIN it makes A and M1, then checks the device's M2 before trusting the key.

#include <string_view>

#include "common/core/Result.h"
#include "daemons/brockeld/srp/SrpGroup.h"
#include "daemons/brockeld/srp/SrpMessages.h"

namespace brockeld::srp {

class SrpClient {
public:
    static common::Result<SrpClient> respond(const SrpChallenge& challenge, std::string_view pin);

    const SrpProof& proof() const { return proof_; }
    // Checks the device's M2; the shared key is returned only when it matches.
    common::Result<SharedKey> confirm(const common::Bytes& serverProof) const;

private:
    SrpClient() = default;

    SrpProof proof_;
    SharedKey key_;
};

}  // namespace brockeld::srp
