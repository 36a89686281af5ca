#pragma once
// What the two ends of the SRP exchange send each other, and the secret they end with.

#include <openssl/crypto.h>

#include <utility>

#include "common/value/Value.h"

namespace brockeld::srp {

// Device to host: the salt and B.
struct SrpChallenge {
    common::Bytes salt;
    common::Bytes serverPublic;
};

// Host to device: A and M1.
struct SrpProof {
    common::Bytes clientPublic;
    common::Bytes clientProof;
};

// K = H(S); wiped on destruction, never logged.
class SharedKey {
public:
    SharedKey() = default;
    explicit SharedKey(common::Bytes bytes) : bytes_(std::move(bytes)) {}
    SharedKey(const SharedKey&) = default;
    SharedKey& operator=(const SharedKey&) = default;
    ~SharedKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    const common::Bytes& bytes() const { return bytes_; }
    bool operator==(const SharedKey& other) const = default;

private:
    common::Bytes bytes_;
};

}  // namespace brockeld::srp
