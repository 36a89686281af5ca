#pragma once
// The device end of an SRP-6a exchange with a PIN: it makes the salt, verifier and B, checks
// the host's proof and answers its own. One per pairing session; not thread-safe (the session's
// serial queue owns it). The host is untrusted: its values are checked before use.

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/brockeld/srp/SrpGroup.h"
#include "daemons/brockeld/srp/SrpMessages.h"

namespace brockeld::srp {

class SrpServer {
public:
    static common::Result<SrpServer> start(std::string_view pin);

    const SrpChallenge& challenge() const { return challenge_; }
    // Checks the host's proof; on success returns M2 and the shared key becomes available.
    // A failed proof ends the exchange: every later call fails too.
    common::Result<common::Bytes> verify(const SrpProof& proof);
    // K = H(S), after a successful verify().
    common::Result<SharedKey> sharedKey() const;

private:
    SrpServer() = default;

    SrpChallenge challenge_;
    Bignum verifier_;
    Bignum secret_;
    Bignum serverPublic_;
    SharedKey key_;
    bool verified_ = false;
    bool failed_ = false;
};

}  // namespace brockeld::srp
