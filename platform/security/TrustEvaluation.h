#pragma once
// Evaluates a certificate chain against exactly one anchor: never the host's trust store. The
// chain is the leaf first, then any intermediates; the anchor may be a root or an intermediate.
// Evaluation happens now or at a date set by the caller.

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/security/Certificate.h"

namespace platform::security {

// The platform's trust results; callers compare the numbers.
enum class TrustResult : int {
    Invalid = 0,
    UserTrusted = 1,         // valid and explicitly trusted by the user
    UserDenied = 3,
    Valid = 4,               // valid, no explicit user setting
    RecoverableFailure = 5,  // e.g. expired, not yet valid, wrong host name
    FatalFailure = 6,        // does not chain to the anchor, bad signature
    OtherError = 7,
};

enum class TrustPolicy {
    Basic,      // chain and validity only
    SslServer,  // plus server use (extended key usage when present) and the host name when given
    SslClient,  // plus client use (extended key usage when present)
    CodeSigning,  // chain only: code signatures outlive their certificates' validity
};

struct TrustOutcome {
    TrustResult result = TrustResult::Invalid;
    std::string reason;  // why it failed, for logs; empty on success
    // The two results that mean the chain is trusted.
    bool trusted() const { return result == TrustResult::UserTrusted || result == TrustResult::Valid; }
};

class TrustEvaluation {
public:
    TrustEvaluation(std::vector<Certificate> chain, Certificate anchor);

    void setPolicy(TrustPolicy policy, std::string hostName = {});
    void setVerifyDate(common::Date date);

    TrustOutcome evaluate() const;

private:
    std::vector<Certificate> chain_;
    Certificate anchor_;
    TrustPolicy policy_ = TrustPolicy::Basic;
    std::string hostName_;
    std::optional<common::Date> verifyDate_;
};

}  // namespace platform::security
